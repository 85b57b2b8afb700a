/*
 * Pins down how a base URL, a stored history and a client record become an Ollama chat request.
 * The URL is cleaned, the history is merged with the system prompt and converted, and the whole
 * request is serialized. Messages and the first body are compared as JSON text, so the order of
 * members counts as much as their values.
 */
#include "llm/models/client/ollama_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/write.h"
#include "base/record/writer.h"

namespace libdrov::llm::models::client {
namespace {

using nlohmann::json;

// Whitespace is trimmed at both ends first and trailing slashes after it, one time each. " /// "
// becomes "///" and then empty, which selects the local server, while "/ /" loses its last slash
// and keeps the space that this uncovers.
TEST(OllamaNormalizeBaseUrl, TrimsAndFallsBackToTheLocalServer) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://h:1", "http://h:1"},
      {"http://h:1/", "http://h:1"},
      {"http://h:1///", "http://h:1"},
      {" \thttp://h:1/v1/ \n", "http://h:1/v1"},
      {"", "http://127.0.0.1:11434"},
      {" /// ", "http://127.0.0.1:11434"},
      {"/ /", "/ "},
  };
  for (const auto& [base, expected] : cases) EXPECT_EQ(normalize_base_url(base), expected) << base;
}

// Merges, converts and writes in one step, so that a case can state its expected messages as text.
std::string messages_json(std::vector<OpenAiMessage> history, std::optional<std::string> prompt) {
  return base::json::write(base::record::write_value(merge_system_prompt(std::move(history), prompt)));
}

TEST(OllamaMergeSystemPrompt, JoinsThePromptAndConvertsEachMessage) {
  using R = OpenAiRole;
  struct Case {
    std::string name;
    std::vector<OpenAiMessage> history;
    std::optional<std::string> prompt;
    std::string expected;
  };
  // The prompt goes in front of the first system message wherever that stands, joined by a blank
  // line, and gets a message of its own when there is none. Of the five calls, the string holding
  // an object is parsed to it, while "not json", "[1]" and 5 give {}. The call without an id
  // answers to call_core_view, an unknown id serves as the tool name itself, and a missing id
  // leaves tool_name out.
  const std::vector<Case> cases = {
      {"empty history with a prompt", {}, "P", R"([{"role":"system","content":"P"}])"},
      {"the only system message stands third",
       {{R::User, "a", {}, {}, {}}, {R::Assistant, "b", "why", {}, {}}, {R::System, "S", {}, {}, {}}},
       "P",
       R"([{"role":"user","content":"a"},{"role":"assistant","content":"b"},{"role":"system","content":"P\n\nS"}])"},
      {"no prompt: only converted",
       {{R::System, "S", {}, {}, {}}},
       std::nullopt,
       R"([{"role":"system","content":"S"}])"},
      {"textual tool results are tool messages; without the line break it stays a user message",
       {{R::User, "ToolResult:\n{\"id\":1}", {}, {}, {}},
        {R::User, "ToolResultJSON:{}", {}, {}, {}},
        {R::User, "ToolResult:", {}, {}, {}}},
       std::nullopt,
       R"([{"role":"tool","content":"ToolResult:\n{\"id\":1}"},{"role":"tool","content":"ToolResultJSON:{}"},)"
       R"({"role":"user","content":"ToolResult:"}])"},
      {"arguments become objects and tool results are named after their call",
       {{R::Assistant,
         "",
         {},
         std::vector<OpenAiToolCall>{{"call_1", "core_ls", {{"path", "."}}},
                                     {"", "core_view", json("{\"file_path\":\"a\"}")},
                                     {"c3", "core_grep", json("not json")},
                                     {"c4", "core_glob", json("[1]")},
                                     {"c5", "core_bash", json(5)}},
         {}},
        {R::Tool, "r1", {}, {}, "call_1"},
        {R::Tool, "r2", {}, {}, "call_core_view"},
        {R::Tool, "r3", {}, {}, "nobody"},
        {R::Tool, "r4", {}, {}, {}}},
       std::nullopt,
       R"([{"role":"assistant","content":"","tool_calls":[{"function":{"name":"core_ls","arguments":{"path":"."}}},)"
       R"({"function":{"name":"core_view","arguments":{"file_path":"a"}}},{"function":{"name":"core_grep","arguments":{}}},)"
       R"({"function":{"name":"core_glob","arguments":{}}},{"function":{"name":"core_bash","arguments":{}}}]},)"
       R"({"role":"tool","content":"r1","tool_name":"core_ls"},{"role":"tool","content":"r2","tool_name":"core_view"},)"
       R"({"role":"tool","content":"r3","tool_name":"nobody"},{"role":"tool","content":"r4"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(messages_json(c.history, c.prompt), c.expected) << c.name;
}

TEST(OllamaChatRequest, WritesItsMembersInWireOrder) {
  const OllamaClient record{"http://h", "llama3", "P", OllamaOptions{}};
  const std::vector<OpenAiMessage> history = {{OpenAiRole::User, "hi", {}, {}, {}}};
  // With std::nullopt for the tools the body has no tools member, and the options are those of a
  // default OllamaOptions.
  EXPECT_EQ(
      serialize_chat_request(ollama_chat_request(record, history, std::nullopt, true)),
      R"({"model":"llama3","messages":[{"role":"system","content":"P"},{"role":"user","content":"hi"}],)"
      R"("stream":true,"options":{"temperature":0.8,"top_p":0.9,"top_k":40,"num_predict":2048,"repeat_penalty":1.1}})");
  // An empty tool list is passed on as one.
  EXPECT_EQ(json::parse(serialize_chat_request(
                ollama_chat_request(record, history, std::vector<json>{}, false)))["tools"],
            json::array());
}

}  // namespace
}  // namespace libdrov::llm::models::client
