// History messages against texts produced by serde_json reading and writing the same record
// shapes (tests/fixtures/llm/messages.tsv: name, input text, written list or "ERR " failure).
#include "llm/models/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixture_table.h"

namespace libdrov::llm::models {
namespace {

TEST(OpenAiMessage, ReadsAndWritesAsTheTableSays) {
  const auto rows = testing::read_table("llm/messages.tsv");
  ASSERT_GE(rows.size(), 30u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    const std::string input = testing::json_cell(row[1]);
    auto read = parse_messages_json(input);
    const std::string got = read ? serialize_messages_json(*read) : "ERR " + read.error().message;
    EXPECT_EQ(got, testing::json_cell(row[2])) << row[0];
  }
}

TEST(OpenAiMessage, ToolCallListTextRoundTrips) {
  struct Case {
    std::string name;
    std::vector<OpenAiToolCall> calls;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty list", {}, "[]"},
      {"object arguments sorted",
       {{"c1", "core_ls", {{"z", 1}, {"a", "x"}}}},
       R"([{"id":"c1","name":"core_ls","arguments":{"a":"x","z":1}}])"},
      {"string and null arguments",
       {{"a", "n", "raw {"}, {"b", "m", nullptr}},
       R"([{"id":"a","name":"n","arguments":"raw {"},{"id":"b","name":"m","arguments":null}])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serialize_tool_calls_json(c.calls), c.text) << c.name;
    auto back = parse_tool_calls_json(c.text);
    ASSERT_TRUE(back) << c.name << ": " << back.error().message;
    EXPECT_EQ(*back, c.calls) << c.name;
  }
  EXPECT_EQ(parse_tool_calls_json(R"([{"id":"a"}])").error().message,
            "missing field `name` at line 1 column 11");
}

TEST(OpenAiMessage, RolesReadFromTheirJsonForms) {
  EXPECT_EQ(deserialize_openai_role(R"("assistant")").value(), OpenAiRole::Assistant);
  EXPECT_EQ(deserialize_openai_role(R"({"system":null})").value(), OpenAiRole::System);
  EXPECT_EQ(
      deserialize_openai_role(R"("Tool")").error().message,
      "unknown variant `Tool`, expected one of `system`, `user`, `assistant`, `tool` at line 1 column 6");
}

TEST(OpenAiMessage, SingleValuesReadAlone) {
  EXPECT_EQ(parse_message_json(R"(["tool","out",null,null,"c"])").value(),
            (OpenAiMessage{OpenAiRole::Tool, "out", std::nullopt, std::nullopt, "c"}));
  EXPECT_EQ(parse_tool_call_json(R"(["i","n"])").value(), (OpenAiToolCall{"i", "n", nullptr}));
  EXPECT_EQ(parse_message_json(R"({"role":"user"} 1)").error().message,
            "trailing characters at line 1 column 17");
}

TEST(OpenAiMessage, CloneSharesNothing) {
  OpenAiMessage original{OpenAiRole::Assistant, "text", "why",
                         std::vector<OpenAiToolCall>{{"c", "n", {{"k", 1}}}}, std::nullopt};
  const OpenAiMessage before = original;
  OpenAiMessage copy = clone_openai_message(original);
  EXPECT_EQ(copy, original);
  copy.content += "!";
  (*copy.tool_calls)[0].arguments["k"] = 2;
  copy.tool_calls->push_back({"d", "m", nullptr});
  EXPECT_EQ(original, before);
}

TEST(ToolCallIds, DerivedIdsStayApart) {
  ToolCallIds ids;
  ids.reserve("call_core_ls");
  EXPECT_EQ(ids.unique("call_core_ls", 1), "call_core_ls_1");
  EXPECT_EQ(ids.unique("call_core_view", 2), "call_core_view");
  EXPECT_EQ(ids.unique("call_core_ls", 1), "call_core_ls_2");
}

}  // namespace
}  // namespace libdrov::llm::models
