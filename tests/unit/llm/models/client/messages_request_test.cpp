/*
 * Compares the JSON body of a chat request, byte for byte, with strings written out here. A client
 * record, a history, tool definitions and a system text go through build_chat_request, and body()
 * serializes the result, so key order and omitted keys are checked along with the values. The last
 * test converts single tool definitions without building a request.
 */
#include "llm/models/client/messages_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chat_fixtures.h"

namespace libdrov::llm::models::client {
namespace {

using nlohmann::json;

MessagesProviderClient record(std::uint64_t max_tokens = 8192) {
  return {"http://127.0.0.1:9", "sk", "m", "text", "text", "P", 0.7, 0.9, 0.1, 0.2, max_tokens};
}

// The assistant turn has empty text, which must give no text block. The tool turn answers its call
// through the id c1 and shares one user entry with the closing Thanks, so four turns become three
// entries.
std::vector<OpenAiMessage> call_round() {
  std::vector<OpenAiMessage> h;
  h.push_back({OpenAiRole::User, "List", {}, {}, {}});
  h.push_back(
      {OpenAiRole::Assistant, "", {}, std::vector<OpenAiToolCall>{{"c1", "core_ls", {{"path", "."}}}}, {}});
  h.push_back({OpenAiRole::Tool, "{}", {}, {}, "c1"});
  h.push_back({OpenAiRole::User, "Thanks", {}, {}, {}});
  return h;
}

std::string body(const messages_client::MessagesRequest& request) {
  std::string out;
  messages_client::serialize_messages_request(request, out);
  return out;
}

// MARK stands inside the last text block, right after its value, so the text stays valid JSON
// whether it is replaced by nothing or by a member that starts with a comma.
const std::string kMessages =
    R"("messages":[{"role":"user","content":[{"type":"text","text":"List"}]},)"
    R"({"role":"assistant","content":[{"type":"tool_use","id":"c1","name":"core_ls","input":{"path":"."}}]},)"
    R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":"unknown fail\n\n{}",)"
    R"("is_error":false},{"type":"text","text":"Thanks"MARK}]}])";
// Keys inside input_schema come out sorted, as nlohmann::json stores them. A definition without
// description or parameters gets an empty string and a bare object schema.
const std::string kTools =
    R"("tools":[{"name":"core_ls","description":"List a directory","input_schema":{"properties":{"path":)"
    R"({"type":"string"}},"required":["path"],"type":"object"},"disable_user_input":true},)"
    R"({"name":"only","description":"","input_schema":{"type":"object"},"disable_user_input":true}])";

// The text must contain MARK: otherwise find returns npos and replace throws.
std::string with_mark(std::string text, const std::string& mark) {
  text.replace(text.find("MARK"), 4, mark);
  return text;
}

TEST(BuildMessagesRequest, WritesEitherStyleInOrder) {
  // The second definition has another type and the third a number as its name. Both drop out
  // without an error, and the other two keep their order.
  const std::vector<json> tools = {test::kToolDefinition,
                                   {{"type", "other"}, {"function", {{"name", "x"}}}},
                                   {{"type", "function"}, {"function", {{"name", 5}}}},
                                   {{"type", "function"}, {"function", {{"name", "only"}}}}};
  const std::string marker = R"(,"cache_control":{"type":"ephemeral"})";
  EXPECT_EQ(body(build_chat_request(record(), call_round(), tools, "P", MessagesRequestStyle::Caching)),
            R"({"model":"m","max_tokens":8192,)" + with_mark(kMessages, marker) +
                R"(,"system":[{"type":"text","text":"P","cache_control":{"type":"ephemeral"}}],)" + kTools +
                R"(,"temperature":0.7,"top_p":0.9})");
  EXPECT_EQ(body(build_chat_request(record(), call_round(), tools, "P", MessagesRequestStyle::Plain)),
            R"({"model":"m","max_tokens":8192,)" + with_mark(kMessages, "") + R"(,"system":"P",)" + kTools +
                R"(,"temperature":0.7,"top_p":0.9})");
}

TEST(BuildMessagesRequest, ScalarsSystemAndMarkersAtTheEdges) {
  struct Case {
    std::string name;
    std::uint64_t max_tokens;
    std::vector<OpenAiMessage> history;
    std::optional<std::vector<json>> tools;
    std::optional<std::string> system;
    std::string expected;
  };
  std::vector<Case> cases;
  // 4294967296 is one above the largest 32-bit unsigned value, so it is lowered to 4294967295. The
  // tool list holds one element, an empty array, which is no function definition; the tools key is
  // then left out.
  cases.push_back({"empty history, blank system, clamped limit, no tools left",
                   4294967296,
                   {},
                   std::vector<json>{json::array()},
                   " \n",
                   R"({"model":"m","max_tokens":4294967295,"messages":[],"temperature":0.7,"top_p":0.9})"});
  cases.push_back({"a system text keeps its blanks; zero limit; an empty tool list sends none",
                   0,
                   {},
                   std::vector<json>{},
                   " P ",
                   R"({"model":"m","max_tokens":0,"messages":[],"system":[{"type":"text","text":" P ",)"
                   R"("cache_control":{"type":"ephemeral"}}],"temperature":0.7,"top_p":0.9})"});
  {
    // Without Thanks the tool result comes last, and the marker does not move back to the earlier
    // List text.
    std::vector<OpenAiMessage> h = call_round();
    h.pop_back();
    cases.push_back(
        {"a last user entry ending in a tool result gets no marker", 10, std::move(h), std::nullopt,
         std::nullopt,
         R"({"model":"m","max_tokens":10,"messages":[{"role":"user","content":[{"type":"text",)"
         R"("text":"List"}]},{"role":"assistant","content":[{"type":"tool_use","id":"c1",)"
         R"("name":"core_ls","input":{"path":"."}}]},{"role":"user","content":[{"type":)"
         R"("tool_result","tool_use_id":"c1","content":"unknown fail\n\n{}","is_error":false}]}],)"
         R"("temperature":0.7,"top_p":0.9})"});
  }
  {
    // Both user turns merge into one entry, and b takes the marker even though an assistant entry
    // follows.
    std::vector<OpenAiMessage> h;
    h.push_back({OpenAiRole::User, "a", {}, {}, {}});
    h.push_back({OpenAiRole::User, "b", {}, {}, {}});
    h.push_back({OpenAiRole::Assistant, "c", {}, {}, {}});
    cases.push_back({"only the last block of the last user entry is marked", 10, std::move(h), std::nullopt,
                     std::nullopt,
                     R"({"model":"m","max_tokens":10,"messages":[{"role":"user","content":[{"type":"text",)"
                     R"("text":"a"},{"type":"text","text":"b","cache_control":{"type":"ephemeral"}}]},)"
                     R"({"role":"assistant","content":[{"type":"text","text":"c"}]}],)"
                     R"("temperature":0.7,"top_p":0.9})"});
  }
  for (auto& c : cases) {
    EXPECT_EQ(body(build_chat_request(record(c.max_tokens), std::move(c.history), std::move(c.tools),
                                      c.system, MessagesRequestStyle::Caching)),
              c.expected)
        << c.name;
  }
}

TEST(BuildMessagesRequest, ToolDefinitionsKeepOnlyFunctionsWithANamedFunction) {
  struct Case {
    std::string name;
    json definition;
    std::optional<messages_client::MessagesTool> expected;
  };
  // A description that is not a string becomes empty, but parameters pass through as any JSON
  // value, here the string s.
  const std::vector<Case> cases = {
      {"name only",
       {{"type", "function"}, {"function", {{"name", "n"}}}},
       messages_client::MessagesTool{"n", "", {{"type", "object"}}, true, std::nullopt, std::nullopt}},
      {"parameters kept whatever they are",
       {{"type", "function"}, {"function", {{"name", "n"}, {"description", 3}, {"parameters", "s"}}}},
       messages_client::MessagesTool{"n", "", "s", true, std::nullopt, std::nullopt}},
      {"another type", {{"type", "tool"}, {"function", {{"name", "n"}}}}, std::nullopt},
      {"function not an object", {{"type", "function"}, {"function", "n"}}, std::nullopt},
      {"not an object", json::array(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(messages_tool_from_definition(c.definition), c.expected) << c.name;
}

}  // namespace
}  // namespace libdrov::llm::models::client
