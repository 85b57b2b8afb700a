#include "base/record/yaml_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace libdrov::base::record {
namespace {

TEST(RecordYaml, PlainScalarsResolveStrictly) {
  struct Row {
    std::string text;
    Node::Kind kind;
  };
  const std::vector<Row> rows = {
      {"true", Node::Kind::Bool},       {"false", Node::Kind::Bool},
      {"yes", Node::Kind::String},      {"True", Node::Kind::String},
      {"~", Node::Kind::Null},          {"null", Node::Kind::Null},
      {"", Node::Kind::Null},           {"12", Node::Kind::Unsigned},
      {"-3", Node::Kind::Signed},       {"1.5", Node::Kind::Float},
      {"1e3", Node::Kind::Float},       {"'12'", Node::Kind::String},
      {"\"true\"", Node::Kind::String}, {"0x1f", Node::Kind::String},
      {"1.2.3", Node::Kind::String},    {"99999999999999999999", Node::Kind::Float},
  };
  for (const Row& row : rows) {
    auto doc = parse_yaml("v: " + row.text + "\n");
    ASSERT_TRUE(doc) << row.text;
    ASSERT_EQ(doc->entries.size(), 1u);
    EXPECT_EQ(doc->entries[0].value.kind, row.kind) << row.text;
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
