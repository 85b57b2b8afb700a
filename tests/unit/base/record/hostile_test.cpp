// Hostile input: deep nesting and long arrays end in a failure value (or a result), never in a
// stack overflow. Expected texts are serde_json 1.0.87's for the same inputs.
#include <gtest/gtest.h>

#include <string>

#include "base/record/read.h"
#include "unit/base/record/sample_records.h"

namespace libdrov::base::record {
namespace {

using namespace sample;

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

template <typename T>
std::string outcome(const std::string& text) {
  auto r = read_json<T>(text);
  return r ? "ok" : r.error().message;
}

TEST(RecordHostile, JsonDepthIsLimitedLikeSerdeJson) {
  struct Case {
    std::string name;
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"126 levels in a generic value", R"({"shapes":[],"any":)" + repeat("[", 126) + repeat("]", 126) + "}",
       "ok"},
      {"127 levels", R"({"shapes":[],"any":)" + repeat("[", 127) + repeat("]", 127) + "}",
       "recursion limit exceeded at line 1 column 146"},
      {"100000 levels, unclosed", R"({"shapes":[],"any":)" + repeat("[", 100000) + "}",
       "recursion limit exceeded at line 1 column 146"},
      {"deep value buffered for a tagged variant",
       R"({"shapes":[{"type":"box","w":1,"x":)" + repeat("[", 200) + repeat("]", 200) + "}]}",
       "recursion limit exceeded at line 1 column 160"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome<Holder>(c.input), c.expected) << c.name;
}

TEST(RecordHostile, UnknownValuesAreSkippedWithoutDepthLimit) {
  EXPECT_EQ(outcome<Rec>(R"({"zzz":)" + repeat("[", 5000) + repeat("]", 5000) + R"(,"name":"a"})"), "ok");
  EXPECT_EQ(outcome<Rec>(R"({"zzz":)" + repeat("[", 100000)),
            "EOF while parsing a list at line 1 column 100007");
}

TEST(RecordHostile, LongArraysReadAndFailAtTheirEnd) {
  const std::string many = R"({"name":"a","tags":[)" + repeat(R"("x",)", 19999) + R"("x")";
  auto r = read_json<Rec>(many + "]}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tags.size(), 20000u);
  EXPECT_EQ(outcome<Rec>(many + ",1]}"),
            "invalid type: integer `1`, expected a string at line 1 column 80021");
}

TEST(RecordHostile, TomlAndYamlNestingEndInFailures) {
  const std::string toml = "shapes = []\nany = " + repeat("[", 5000) + repeat("]", 5000);
  auto t = read_toml<Holder>(toml);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message.rfind("TOML parse error at line 2", 0), 0u) << t.error().message;

  const std::string yaml = "shapes: []\nany: " + repeat("[", 5000) + repeat("]", 5000);
  auto y = read_yaml<Holder>(yaml);
  ASSERT_FALSE(y);
  EXPECT_EQ(y.error().message, "recursion limit exceeded at line 2 column 132");
}

TEST(RecordHostile, YamlAliasesExpandWithinBounds) {
  auto y = read_yaml<Rec>("name: &a x\nlabel: *a\ntags: &t [p, q]\nenv: {k: *a}\ninner: [1, 2]\n");
  ASSERT_TRUE(y) << y.error().message;
  EXPECT_EQ(y->label, "x");
  EXPECT_EQ(y->env.at("k"), "x");

  // Each line doubles the one before: ten lines stand for 2^20 copies.
  std::string bomb = "a0: &a0 [x, x]\n";
  for (int i = 1; i <= 20; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + ", *a" +
            std::to_string(i - 1) + "]\n";
  }
  auto b = read_yaml<Rec>(bomb);
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().message.find("limit exceeded"), std::string::npos) << b.error().message;

  EXPECT_EQ(read_yaml<Rec>("name: *nowhere\n").error().message, "unknown anchor at line 1 column 7");
}

// An anchor keeps its own copy of its value, so anchors nested in anchors copy the same nodes
// again at every level: those copies count against the same budget as the copies of aliases.
TEST(RecordHostile, YamlNestedAnchorsCountTheirCopies) {
  const auto nested = [](int items, int levels) {
    std::string doc = "big: &big [x" + repeat(", x", static_cast<std::size_t>(items - 1)) + "]\nnest: ";
    for (int i = 0; i < levels; ++i) doc += "&n" + std::to_string(i) + " [";
    doc += "*big" + repeat("]", static_cast<std::size_t>(levels)) + "\n";
    return doc;
  };

  auto small = parse_yaml(nested(3, 4));
  ASSERT_TRUE(small) << small.error().message;
  const Node* inner = &small->entries.at(1).value;
  for (int i = 0; i < 4; ++i) inner = &inner->items.at(0);
  EXPECT_EQ(inner->items.size(), 3u);
  EXPECT_EQ(inner->items.at(2).s, "x");

  // Ten kilobytes whose hundred anchors would hold half a million nodes.
  auto many = parse_yaml(nested(5000, 100));
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().message, "repetition limit exceeded");
  ASSERT_TRUE(many.error().place);
  EXPECT_EQ(many.error().place->line, 2u);
}

// Every prefix and every one-byte edit of a TOML and a YAML document reads to a value or to a
// failure with a message; run under the sanitizers this finds reads past the end.
TEST(RecordHostile, EditedTomlAndYamlNeverCrash) {
  const std::string toml =
      "name = \"a\"\ncount = 3\ntags = [\"x\", 'y']\nenv = { k = \"1\" }\n[inner]\nx = 1\ny = 2\n"
      "[[zzz]]\nq = 1979-05-27T07:32:00Z\n";
  const std::string yaml =
      "name: a\ncount: 3\ntags:\n  - x\n  - 'y'\nenv: {k: \"1\"}\ninner: [1, 2]\nmode: slow\n";
  std::size_t failures = 0;
  for (const std::string* doc : {&toml, &yaml}) {
    for (std::size_t i = 0; i <= doc->size(); ++i) {
      std::vector<std::string> inputs = {doc->substr(0, i)};
      if (i < doc->size()) {
        for (char c : {'[', '"', '\'', ':', '=', '\n', '\xff'})
          inputs.push_back(doc->substr(0, i) + c + doc->substr(i + 1));
      }
      for (const std::string& input : inputs) {
        auto r = doc == &toml ? read_toml<Rec>(input) : read_yaml<Rec>(input);
        if (!r) {
          ++failures;
          EXPECT_FALSE(r.error().message.empty()) << input;
        }
      }
    }
  }
  EXPECT_GT(failures, 100u);
}

}  // namespace
}  // namespace libdrov::base::record
