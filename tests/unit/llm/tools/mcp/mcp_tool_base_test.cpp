#include "llm/tools/mcp/mcp_tool_base.h"

#include <gtest/gtest.h>

namespace libdrov::llm::tools::mcp {
namespace {

TEST(McpToolBase, ContentRendering) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"empty", "  \n", ""},
      {"plain words trimmed", "  hello world \n", "hello world"},
      {"object pretty", "  {\"b\":1,\"a\":[1]}  ", "{\n  \"a\": [\n    1\n  ],\n  \"b\": 1\n}"},
      {"broken json kept", "{not json", "{not json"},
      {"string holding an array", "\"[1, 2]\"", "[\n  1,\n  2\n]"},
      {"string holding words keeps quotes", "\"just words\"", "\"just words\""},
      {"string holding broken array", "\"[1,\"", "\"[1,\""},
  };
  for (const auto& c : cases) EXPECT_EQ(render_mcp_content(c.text), c.expected) << c.name;
}

TEST(McpToolBase, TextItemsJoinedWithNothingBetween) {
  const auto result = nlohmann::json::parse(
      R"({"content":[{"type":"text","text":"a"},{"type":"image","data":"x"},7,{"text":5},{"type":"text","text":"b"}]})");
  EXPECT_EQ(collect_content_text(result), "ab");
  EXPECT_EQ(collect_content_text(nlohmann::json::parse(R"({"content":"x"})")), "");
  EXPECT_EQ(collect_content_text(nlohmann::json()), "");
}

TEST(McpToolBase, KeyPathFollowsSchemaThenArguments) {
  struct Case {
    const char* name;
    const char* schema;
    const char* args;
    const char* expected;
  };
  const Case cases[] = {
      {"schema query missing in args", R"({"properties":{"query":{},"path":{}}})", R"({"path":"/x"})", "*"},
      {"schema query text", R"({"properties":{"query":{}}})", R"({"query":"  find   me "})", "find me"},
      {"schema url label", R"({"properties":{"url":{}}})", R"({"url":" https://a.example/x "})",
       "https://a.example/x"},
      {"no schema: first of query, prompt, input", "null", R"({"text":"t","prompt":"p"})", "p"},
      {"no schema: url by display width", "null", R"({"url":"https://a.example"})", "https://a.example"},
      {"no schema: non-text member", "null", R"({"command":5})", "*"},
      {"no schema: nothing known", "null", R"({"other":"x"})", "*"},
      {"array arguments", "null", "[1]", "*"},
  };
  for (const auto& c : cases) {
    nlohmann::json record{{"name", "t"}};
    const auto schema = nlohmann::json::parse(c.schema);
    if (!schema.is_null()) record["inputSchema"] = schema;
    EXPECT_EQ(mcp_key_path(record, nlohmann::json::parse(c.args), false), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace libdrov::llm::tools::mcp
