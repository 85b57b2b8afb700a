// The TOML failure layout of the toml crates (gutter, source line, a '^' under each character
// of the failing value) and the tree toml++ gives us, in document order.
#include "base/record/toml_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/record/read.h"
#include "unit/base/record/sample_records.h"

namespace libdrov::base::record {
namespace {

using namespace sample;

// `expected` is the complete message, final line feed included.
struct Case {
  std::string name;
  std::string input;
  std::string expected;
};

// Each input fails at one spot, and the whole layout is compared, so a wrong space in the gutter
// or one '^' too many fails the test. All inputs are read as Rec, which makes its field types and
// its required `name` part of the expectations.
TEST(RecordToml, FailureLayout) {
  const std::vector<Case> cases = {
      {"wrong type at the value", "name = 1",
       "TOML parse error at line 1, column 8\n  |\n1 | name = 1\n  |        ^\n"
       "invalid type: integer `1`, expected a string\n"},
      {"marks the whole value", "name = \"a\"\ncount = true",
       "TOML parse error at line 2, column 9\n  |\n2 | count = true\n  |         ^^^^\n"
       "invalid type: boolean `true`, expected u32\n"},
      {"columns count characters", "name = \"a\"\nenv = { \"\xC3\xA9\" = \"x\", k = 1 }",
       "TOML parse error at line 2, column 24\n  |\n2 | env = { \"\xC3\xA9\" = \"x\", k = 1 }\n"
       "  |                        ^\ninvalid type: integer `1`, expected a string\n"},
      {"gutter as wide as the line number", "#\n#\n#\n#\n#\n#\n#\n#\n#\nname = \"a\"\ncount = -1",
       "TOML parse error at line 11, column 9\n   |\n11 | count = -1\n   |         ^^\n"
       "invalid value: integer `-1`, expected u32\n"},
      {"element of an array", "name = \"a\"\ntags = [\"x\", 2]",
       "TOML parse error at line 2, column 14\n  |\n2 | tags = [\"x\", 2]\n  |              ^\n"
       "invalid type: integer `2`, expected a string\n"},
      {"missing field names the table", "name = \"a\"\n[inner]\nx = 1",
       "TOML parse error at line 2, column 1\n  |\n2 | [inner]\n  | ^^^^^^^\nmissing field `y`\n"},
      {"missing field at the root", "count = 1",
       "TOML parse error at line 1, column 1\n  |\n1 | count = 1\n  | ^\nmissing field `name`\n"},
      {"array form too short", "name = \"a\"\ninner = [1]",
       "TOML parse error at line 2, column 9\n  |\n2 | inner = [1]\n  |         ^^^\n"
       "invalid length 1, expected struct Inner with 2 elements\n"},
      {"syntax keeps the parser's description", "name = \"a\"\ncount = = 1",
       "TOML parse error at line 2, column 9\n  |\n2 | count = = 1\n  |         ^\n"
       "Error while parsing value: could not determine value type\n"},
  };
  for (const Case& c : cases) {
    auto r = read_toml<Rec>(c.input);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.expected) << c.name;
  }
}

// Where the toml crates report a key written twice (toml_edit 0.14's positions).
TEST(RecordToml, RepeatedKeysFailAtTheLineThatRepeats) {
  // The place is where the repeating key or header starts: after the indentation, so column 3 for
  // the indented `name`, and at the front of a dotted key, so column 1 for `inner.x` and not the
  // column of `x`.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"name = \"a\"\nname = \"b\"", "TOML parse error at line 2, column 1"},
      {"name = \"a\"\n  name = \"b\"", "TOML parse error at line 2, column 3"},
      {"name = \"a\"\ninner.x = 1\ninner.x = 2", "TOML parse error at line 3, column 1"},
      {"name = \"a\"\n[inner]\nx = 1\n[inner]\ny = 2", "TOML parse error at line 4, column 1"},
  };
  for (const auto& [input, first_line] : rows) {
    auto r = read_toml<Rec>(input);
    ASSERT_FALSE(r) << input;
    // Only the first line is compared, which leaves the parser's description free to change. If
    // there were no line feed, find would give npos and substr the whole message.
    EXPECT_EQ(r.error().message.substr(0, r.error().message.find('\n')), first_line) << r.error().message;
  }
}

// toml++ keeps its tables sorted by key, which would give alpha, mid, zeta; the tree has to
// restore the order of the text.
TEST(RecordToml, TablesKeepDocumentOrder) {
  auto root = parse_toml("zeta = 1\nalpha = 2\n[mid]\nb = 1\na = 2\n");
  ASSERT_TRUE(root);
  std::vector<std::string> keys;
  for (const Entry& e : root->entries) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid"}));
  // Entry 2 is `mid`, so this checks that nested tables keep their order too: b was written before
  // a.
  EXPECT_EQ(root->entries[2].value.entries[0].key, "b");
  // So the first failure is the first one written, not the first in key order.
  auto r = read_toml<Rec>("name = 1\ncount = \"x\"");
  ASSERT_FALSE(r);
  // Both values have the wrong type. Only the failure of `name` expects a string; taking `count`
  // first, as key order would, gives a message about u32 instead.
  EXPECT_NE(r.error().message.find("expected a string"), std::string::npos) << r.error().message;
}

TEST(RecordToml, ValuesAndNoNull) {
  // The value of `big` is the largest signed 64-bit integer, the top of the range TOML asks for,
  // and it goes into an unsigned field. The other fields are absent, and the read must still
  // succeed.
  auto r = read_toml<Rec>("name = ''\nratio = 0.60\nbig = 9223372036854775807\n");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->name, "");  // an empty string is a value
  EXPECT_EQ(r->ratio, 0.6f);
  EXPECT_EQ(r->big, 9223372036854775807u);
  // TOML has no null, so leaving the key out is how an optional field stays empty.
  EXPECT_FALSE(r->description.has_value());
}

}  // namespace
}  // namespace libdrov::base::record
