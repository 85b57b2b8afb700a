/*
 * Parses very short YAML documents and checks the resulting nodes directly, without reading them
 * into a record. Scalars are placed as the value of a single key `v`, so each result is the first
 * entry of the root. The tests cover which kind a plain, quoted or tagged scalar gets, which
 * number a float holds, and the text and place of syntax failures.
 */
#include "base/record/yaml_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace libdrov::base::record {
namespace {

TEST(RecordYaml, PlainScalarsResolveStrictly) {
  struct Row {
    std::string text;
    Node::Kind kind;
  };
  // Only the lower-case spellings are booleans, so `yes` and `True` stay text. Twenty nines exceed
  // the largest unsigned 64-bit value, 18446744073709551615, and become a float. Quotes or a
  // string tag keep even `12` and `~` as strings.
  const std::vector<Row> rows = {
      {"true", Node::Kind::Bool},       {"false", Node::Kind::Bool},
      {"yes", Node::Kind::String},      {"True", Node::Kind::String},
      {"~", Node::Kind::Null},          {"null", Node::Kind::Null},
      {"", Node::Kind::Null},           {"12", Node::Kind::Unsigned},
      {"-3", Node::Kind::Signed},       {"1.5", Node::Kind::Float},
      {"1e3", Node::Kind::Float},       {"'12'", Node::Kind::String},
      {"\"true\"", Node::Kind::String}, {"0x1f", Node::Kind::String},
      {"1.2.3", Node::Kind::String},    {"99999999999999999999", Node::Kind::Float},
      {"!!str 12", Node::Kind::String}, {"!!str true", Node::Kind::String},
      {"!!str ~", Node::Kind::String},  {"! 12", Node::Kind::String},
  };
  for (const Row& row : rows) {
    auto doc = parse_yaml("v: " + row.text + "\n");
    ASSERT_TRUE(doc) << row.text;
    ASSERT_EQ(doc->entries.size(), 1u);
    EXPECT_EQ(doc->entries[0].value.kind, row.kind) << row.text;
  }
}

// A plain float holds the value it spells, also beyond the range of a double: an infinity above
// it, a zero below. An exponent needs digits, or the scalar is text.
TEST(RecordYaml, PlainFloatsHoldTheValueWritten) {
  struct Row {
    std::string text;
    Node::Kind kind;
    double value;
  };
  // A 1 followed by 400 zeros is 1e400, above the double range, and the 1 after 400 decimal zeros
  // is 1e-401, below it. 0.0001e310 is 1e306 and fits, so the exponent alone cannot decide
  // overflow.
  const std::string zeros(400, '0');
  const std::vector<Row> rows = {
      {"2.5e+3", Node::Kind::Float, 2500.0},    {"-.5", Node::Kind::Float, -0.5},
      {"1e999", Node::Kind::Float, HUGE_VAL},   {"-1e999", Node::Kind::Float, -HUGE_VAL},
      {"0.0001e310", Node::Kind::Float, 1e306}, {"1" + zeros, Node::Kind::Float, HUGE_VAL},
      {"1e-999", Node::Kind::Float, 0.0},       {"0." + zeros + "1", Node::Kind::Float, 0.0},
      {"1e+", Node::Kind::String, 0.0},         {"1e-", Node::Kind::String, 0.0},
  };
  for (const Row& row : rows) {
    auto doc = parse_yaml("v: " + row.text + "\n");
    ASSERT_TRUE(doc) << row.text;
    const Node& v = doc->entries.at(0).value;
    EXPECT_EQ(v.kind, row.kind) << row.text;
    if (row.kind == Node::Kind::Float) {
      EXPECT_EQ(v.f, row.value) << row.text;
    } else {
      // A scalar that is not a number keeps its spelling unchanged; `value` is not used for these
      // rows.
      EXPECT_EQ(v.s, row.text);
    }
  }
}

TEST(RecordYaml, SyntaxFailuresHavePlaces) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"a: [1, 2\n", "did not find expected ',' or ']' at line 2 column 1"},
      {"name: a\n  bad: x", "mapping values are not allowed in this context at line 2 column 6"},
  };
  for (const auto& [text, expected] : rows) {
    auto doc = parse_yaml(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_EQ(yaml_failure_text(doc.error()), expected);
  }
}

}  // namespace
}  // namespace libdrov::base::record
