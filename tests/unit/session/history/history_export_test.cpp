/*
 * Checks the conversion of chat messages into their exported form, first one message at a time
 * through export_message, then as a whole list through export_history. The per-message tests run
 * tables of input and expected output, compared as whole structs, so a change in one field fails
 * the row. No state is shared between tests.
 */
#include "session/history/history_export.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace libdrov::session::history {
namespace {

using llm::models::OpenAiMessage;
using llm::models::OpenAiRole;
using llm::models::OpenAiToolCall;

// The name is used only as the failure message, to tell which table entry broke.
struct Row {
  const char* name;
  OpenAiMessage input;
  ExportedMessage expected;
};

TEST(HistoryExport, EachRoleKeepsOnlyItsOwnFields) {
  // Keys are given as b then a, yet the expected text is {"a":"x","b":1}, because nlohmann::json
  // sorts object keys by default. The second call holds a JSON string, so its export keeps the
  // quotes.
  const std::vector<OpenAiToolCall> calls = {{"c1", "core_view", nlohmann::json{{"b", 1}, {"a", "x"}}},
                                             {"c2", "core_bash", nlohmann::json("not json")}};
  // Calls survive only for the assistant, where an empty list and an absent one are separate
  // cases. Reasoning is dropped for the tool role.
  const std::vector<Row> rows = {
      {"plain user", {OpenAiRole::User, "hi", {}, {}, {}}, {"user", "hi", {}, {}, {}}},
      {"system keeps reasoning and call id, drops calls",
       {OpenAiRole::System, "", "r", calls, "id"},
       {"system", "", "r", {}, "id"}},
      {"user drops calls", {OpenAiRole::User, "u", "", calls, {}}, {"user", "u", "", {}, {}}},
      {"assistant with reasoning and two calls",
       {OpenAiRole::Assistant, "a", "think", calls, {}},
       {"assistant",
        "a",
        "think",
        std::vector<ExportedToolCall>{{"c1", "core_view", R"({"a":"x","b":1})"},
                                      {"c2", "core_bash", R"("not json")"}},
        {}}},
      {"assistant with an empty call list",
       {OpenAiRole::Assistant, "a", {}, std::vector<OpenAiToolCall>{}, {}},
       {"assistant", "a", {}, std::vector<ExportedToolCall>{}, {}}},
      {"assistant without a call list",
       {OpenAiRole::Assistant, "a", {}, {}, {}},
       {"assistant", "a", {}, {}, {}}},
      {"tool drops reasoning and calls",
       {OpenAiRole::Tool, "{\"ok\":true}", "r", calls, "c1"},
       {"tool", "{\"ok\":true}", {}, {}, "c1"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(export_message(row.input), row.expected) << row.name;
  }
}

// A null argument exports as the text null, not as an empty string. In the nested case é stays as
// is, while the newline becomes a backslash and n.
TEST(HistoryExport, ArgumentsAreCompactWithNonAsciiKept) {
  const std::vector<Row> rows = {
      {"null",
       {OpenAiRole::Assistant, "", {}, std::vector<OpenAiToolCall>{{"i", "n", nullptr}}, {}},
       {"assistant", "", {}, std::vector<ExportedToolCall>{{"i", "n", "null"}}, {}}},
      {"nested non-ASCII",
       {OpenAiRole::Assistant,
        "",
        {},
        std::vector<OpenAiToolCall>{{"i", "n", nlohmann::json{{"p", {1, "é\n"}}}}},
        {}},
       {"assistant", "", {}, std::vector<ExportedToolCall>{{"i", "n", "{\"p\":[1,\"é\\n\"]}"}}, {}}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(export_message(row.input), row.expected) << row.name;
  }
}

TEST(HistoryExport, KeepsOrderAndLength) {
  std::vector<OpenAiMessage> history = {{OpenAiRole::User, "q", {}, {}, {}},
                                        {OpenAiRole::Assistant, "a", {}, {}, {}}};
  const std::vector<ExportedMessage> expected = {{"user", "q", {}, {}, {}}, {"assistant", "a", {}, {}, {}}};
  EXPECT_EQ(export_history(history), expected);
  EXPECT_TRUE(export_history({}).empty());
}

}  // namespace
}  // namespace libdrov::session::history
