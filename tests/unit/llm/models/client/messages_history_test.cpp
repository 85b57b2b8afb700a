#include "llm/models/client/messages_history.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "support/chat_fixtures.h"

namespace libdrov::llm::models::client {
namespace {

using nlohmann::json;

OpenAiMessage sys(std::string content) { return {OpenAiRole::System, std::move(content), {}, {}, {}}; }
OpenAiMessage user(std::string content) { return {OpenAiRole::User, std::move(content), {}, {}, {}}; }
OpenAiMessage assistant(std::string content, std::optional<std::vector<OpenAiToolCall>> calls = std::nullopt,
                        std::optional<std::string> reasoning = std::nullopt) {
  return {OpenAiRole::Assistant, std::move(content), std::move(reasoning), std::move(calls), {}};
}
OpenAiMessage tool(std::string content, std::optional<std::string> id) {
  return {OpenAiRole::Tool, std::move(content), {}, {}, std::move(id)};
}

json text(const std::string& t) { return {{"type", "text"}, {"text", t}}; }
json use(const std::string& id, const std::string& name, json input) {
  return {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}
json result(const std::string& id, const std::string& rendered, bool is_error) {
  return {
      {"type", "tool_result"}, {"tool_use_id", id}, {"content", {text(rendered)}}, {"is_error", is_error}};
}
json entry(const std::string& role, json blocks) { return {{"role", role}, {"content", std::move(blocks)}}; }

const std::string kLsResult =
    base::json::write(test::tool_result("core_ls", ".", "Listed 2 entries", "README.md\nsrc\n"));
const std::string kLsRendered =
    "core_ls . ok (stdout=14B stderr=0B)\nListed 2 entries\n\nstdout:\nREADME.md\nsrc\n";

TEST(ConvertHistoryMessages, RecastsTheHistory) {
  struct Case {
    std::string name;
    std::optional<std::string> system;
    std::vector<OpenAiMessage> history;
    std::optional<std::string> expected_system;
    std::vector<json> expected;
  };
  const std::vector<OpenAiToolCall> two_calls = {{"c1", "core_ls", {{"path", "."}}},
                                                 {"c2", "core_view", "{\"file_path\":\"a\"}"}};
  const std::vector<Case> cases = {
      {"empty history", "P", {}, "P", {}},
      {"system messages join the system text", "P", {sys("A"), sys("")}, "P\nA\n", {}},
      {"system messages without a given text", std::nullopt, {sys("A"), sys("")}, "A\n", {}},
      {"no system at all", std::nullopt, {user("hi")}, std::nullopt, {entry("user", {text("hi")})}},
      {"a system message between users folds away",
       std::nullopt,
       {user("a"), sys("S"), user("b")},
       "S",
       {entry("user", {text("a"), text("b")})}},
      {"an opening assistant gets a user entry first",
       std::nullopt,
       {assistant("hello")},
       std::nullopt,
       {entry("user", {text("Continue")}), entry("assistant", {text("hello")})}},
      {"two assistants merge",
       std::nullopt,
       {user("q"), assistant("a"), assistant("b")},
       std::nullopt,
       {entry("user", {text("q")}), entry("assistant", {text("a"), text("b")})}},
      {"blank user and assistant texts become (empty)",
       std::nullopt,
       {user(" \n"), assistant("", std::vector<OpenAiToolCall>{})},
       std::nullopt,
       {entry("user", {text("(empty)")}), entry("assistant", {text("(empty)")})}},
      {"reasoning is wrapped, also when empty",
       std::nullopt,
       {user("q"), assistant("", std::nullopt, "think"), assistant("x", std::nullopt, "")},
       std::nullopt,
       {entry("user", {text("q")}), entry("assistant", {text("<thought>\nthink\n</thought>\n\n"),
                                                        text("<thought>\n\n</thought>\n\nx")})}},
      {"a call round: structured calls, results in order, then the user's text joins their entry",
       std::nullopt,
       {user("q"), assistant("  ", two_calls), tool(kLsResult, "c1"), tool("not json", "c2"), user("thanks")},
       std::nullopt,
       {entry("user", {text("q")}),
        entry("assistant",
              {use("c1", "core_ls", {{"path", "."}}), use("c2", "core_view", {{"file_path", "a"}})}),
        entry("user", {result("c1", kLsRendered, false),
                       result("c2", "unknown fail\n\n{\"raw\":\"not json\"}", false), text("thanks")})}},
      {"text around calls is kept as it is",
       std::nullopt,
       {user("q"), assistant(" look ", std::vector<OpenAiToolCall>{{"c1", "core_ls", json::object()}})},
       std::nullopt,
       {entry("user", {text("q")}),
        entry("assistant", {text(" look "), use("c1", "core_ls", json::object())})}},
      {"structured arguments that are not objects are wrapped",
       std::nullopt,
       {user("q"), assistant("",
                             std::vector<OpenAiToolCall>{
                                 {"a", "t", "nope"}, {"b", "t", "[1]"}, {"c", "t", 5}, {"d", "t", nullptr}})},
       std::nullopt,
       {entry("user", {text("q")}),
        entry("assistant", {use("a", "t", {{"_raw", "nope"}}), use("b", "t", {{"_raw", "[1]"}}),
                            use("c", "t", {{"_raw", 5}}), use("d", "t", {{"_raw", nullptr}})})}},
      {"an embedded block becomes tool-use blocks",
       std::nullopt,
       {user("q"), assistant("Sure. <agent_tool_calls_json>[\"x\", {\"id\":\"e1\",\"name\":\"core_ls\","
                             "\"arguments\":\"[1,2]\"}, {\"id\":7,\"arguments\":{\"a\":1}}, "
                             "{\"arguments\":\"bad\"}]</agent_tool_calls_json>")},
       std::nullopt,
       {entry("user", {text("q")}),
        entry("assistant",
              {text("Sure."), use("unknown", "unknown", json::object()),
               use("e1", "core_ls", json::array({1, 2})), use("unknown", "unknown", json::object()),
               use("unknown", "unknown", json::object())})}},
      {"an embedded block with no calls gives an (empty) entry",
       std::nullopt,
       {user("q"), assistant("<agent_tool_calls_json>[]</agent_tool_calls_json>")},
       std::nullopt,
       {entry("user", {text("q")}), entry("assistant", {text("(empty)")})}},
      {"an embedded block with no calls adds nothing to an assistant entry",
       std::nullopt,
       {user("q"), assistant("a"), assistant("<agent_tool_calls_json>[]</agent_tool_calls_json>")},
       std::nullopt,
       {entry("user", {text("q")}), entry("assistant", {text("a")})}},
      {"blocks are read only without structured calls, and never in user texts",
       std::nullopt,
       {user("<agent_tool_calls_json>[]</agent_tool_calls_json>"),
        assistant("x <agent_tool_calls_json>[]</agent_tool_calls_json>",
                  std::vector<OpenAiToolCall>{{"c1", "t", json::object()}})},
       std::nullopt,
       {entry("user", {text("<agent_tool_calls_json>[]</agent_tool_calls_json>")}),
        entry("assistant", {text("x <agent_tool_calls_json>[]</agent_tool_calls_json>"),
                            use("c1", "t", json::object())})}},
      {"tool ids: missing is unknown, empty stays empty; a ToolResult with success false is an error",
       std::nullopt,
       {tool(R"({"tool_name":"core_bash","success":false,"stderr":"boom"})", std::nullopt), tool("[1]", "")},
       std::nullopt,
       {entry("user", {result("unknown", "core_bash fail (stdout=0B stderr=4B)\n\nstderr:\nboom", true),
                       result("", "unknown fail\n\n[1]", false)})}},
      {"a text-form result that answers the call before becomes a result",
       std::nullopt,
       {user("q"), assistant("", std::vector<OpenAiToolCall>{{"c1", "core_ls", json::object()}}),
        user("ToolResultJSON:{\"tool_use_id\":\"c1\",\"result\":{\"tool_name\":\"core_ls\",\"success\":true,"
             "\"stdout\":\"a\"}}")},
       std::nullopt,
       {entry("user", {text("q")}), entry("assistant", {use("c1", "core_ls", json::object())}),
        entry("user", {result("c1", "core_ls ok (stdout=1B stderr=0B)\n\nstdout:\na", false)})}},
      {"an assistant text-form result becomes a user entry; its calls are not sent",
       std::nullopt,
       {user("q"), assistant("", std::vector<OpenAiToolCall>{{"c1", "core_ls", json::object()}}),
        assistant("ToolResult:\n{\"tool_call_id\":\"c1\",\"success\":false}",
                  std::vector<OpenAiToolCall>{{"c2", "core_ls", json::object()}})},
       std::nullopt,
       {entry("user", {text("q")}), entry("assistant", {use("c1", "core_ls", json::object())}),
        entry("user", {result("c1", "unknown fail\n\n{\"success\":false,\"tool_call_id\":\"c1\"}", true)})}},
      {"a text-form result without a matching call stays text",
       std::nullopt,
       {user("ToolResultJSON:{\"tool_use_id\":\"c9\"}"),
        assistant("", std::vector<OpenAiToolCall>{{"c1", "t", 1}}), tool("{}", "c1"),
        user("ToolResultJSON:{\"tool_use_id\":\"c1\"}")},
       std::nullopt,
       {entry("user", {text("ToolResultJSON:{\"tool_use_id\":\"c9\"}")}),
        entry("assistant", {use("c1", "t", {{"_raw", 1}})}),
        entry("user",
              {result("c1", "unknown fail\n\n{}", false), text("ToolResultJSON:{\"tool_use_id\":\"c1\"}")})}},
      {"tool results lead a merged user entry",
       std::nullopt,
       {user("q"), assistant("", std::vector<OpenAiToolCall>{{"c1", "t", json::object()}}), user("wait"),
        tool("{}", "c1")},
       std::nullopt,
       {entry("user", {text("q")}), entry("assistant", {use("c1", "t", json::object())}),
        entry("user", {result("c1", "unknown fail\n\n{}", false), text("wait")})}},
  };
  for (const auto& c : cases) {
    std::vector<OpenAiMessage> history;
    for (const auto& m : c.history) history.push_back(clone_openai_message(m));
    const MessagesHistory got = convert_history_messages(c.system, std::move(history));
    EXPECT_EQ(got.system, c.expected_system) << c.name;
    EXPECT_EQ(json(got.entries), json(c.expected)) << c.name;
  }
}

TEST(ToolResultBlock, RendersAStoredResult) {
  struct Case {
    std::string name;
    json value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"stdout shown with both lengths",
       {{"tool_name", "core_bash"},
        {"key_path", "ls"},
        {"success", true},
        {"response_summary", " done "},
        {"stdout", "a\n"},
        {"stderr", ""}},
       "core_bash ls ok (stdout=2B stderr=0B)\ndone\n\nstdout:\na\n"},
      {"stdout wins over stderr",
       {{"tool_name", "t"}, {"success", false}, {"stdout", "o"}, {"stderr", "e"}},
       "t fail (stdout=1B stderr=1B)\n\nstdout:\no"},
      {"no output: the whole record, sorted and compact",
       {{"tool_name", "t"}, {"success", true}, {"z", 1}, {"a", {{"y", 2}, {"b", 3}}}},
       "t ok\n\n{\"a\":{\"b\":3,\"y\":2},\"success\":true,\"tool_name\":\"t\",\"z\":1}"},
      {"not an object", json::array({1}), "unknown fail\n\n[1]"},
      {"members of other types count as missing",
       {{"tool_name", 1}, {"success", "true"}, {"key_path", ""}},
       "unknown fail\n\n{\"key_path\":\"\",\"success\":\"true\",\"tool_name\":1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_result_block(c.value), c.expected) << c.name;
}

TEST(ToolResultBlock, CutsAtTheLimitOnACharacterBoundary) {
  auto rendered = [](const std::string& out) {
    return tool_result_block({{"tool_name", "t"}, {"success", true}, {"stdout", out}});
  };
  auto header = [](std::size_t n) {
    return "t ok (stdout=" + std::to_string(n) + "B stderr=0B)\n\nstdout:\n";
  };
  // With a five-digit length the text around stdout takes 40 bytes.
  const std::string at_limit(31960, 'x');
  EXPECT_EQ(rendered(at_limit), header(31960) + at_limit);
  EXPECT_EQ(rendered(at_limit).size(), kToolResultTextLimit);
  // A three-byte character across the limit is left out whole.
  const std::string head(31958, 'x');
  EXPECT_EQ(rendered(head + "\u20ac"), header(31961) + head + "\u2026(truncated)");
  EXPECT_EQ(rendered(at_limit + "y"), header(31961) + at_limit + "\u2026(truncated)");
}

TEST(ToolMessageBlock, ReadsTheTwoTextForms) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::pair<std::string, json>> expected;
  };
  const std::vector<Case> cases = {
      {"json form", "ToolResultJSON:{\"tool_use_id\":\"a\",\"result\":[1]}",
       std::pair{"a", json::array({1})}},
      {"json form without result", "ToolResultJSON: {\"tool_use_id\":\"a\"} ",
       std::pair{"a", json::object()}},
      {"json form with a numeric id", "ToolResultJSON:{\"tool_use_id\":1}", std::nullopt},
      {"json form that is not an object", "ToolResultJSON:[]", std::nullopt},
      {"json form that is not JSON", "ToolResultJSON:{", std::nullopt},
      {"text form with tool_call_id", "ToolResult:\n{\"tool_call_id\":\"c\",\"id\":\"d\"}",
       std::pair{"c", json{{"tool_call_id", "c"}, {"id", "d"}}}},
      {"text form with id", "ToolResult:\n{\"id\":\"d\"}", std::pair{"d", json{{"id", "d"}}}},
      {"text form whose tool_call_id is a number", "ToolResult:\n{\"tool_call_id\":1,\"id\":\"d\"}",
       std::pair{"unknown", json{{"tool_call_id", 1}, {"id", "d"}}}},
      {"text form of an array", "ToolResult:\n[1]", std::pair{"unknown", json::array({1})}},
      {"text form that is not JSON", "ToolResult:\nnope", std::nullopt},
      {"a blank before the prefix", " ToolResult:\n{}", std::nullopt},
      {"lower-case prefix", "toolresult:\n{}", std::nullopt},
      {"prefix alone", "ToolResultJSON:", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_message_block(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace libdrov::llm::models::client
