// The Ollama chat request both calls of an Ollama handle send to "{base}/api/chat": the body
// record (members in wire order), the base-URL rule, and the history turned into Ollama messages
// (system prompt merged, textual tool results sent as tool messages, tool arguments as objects,
// each tool result named after the function of the call it answers). Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/record/field.h"
#include "llm/models/message.h"
#include "llm/models/provider_handle.h"

namespace libdrov::llm::models::client {

// Where a handle without a base URL sends: the local Ollama server.
inline constexpr std::string_view kOllamaLocalUrl = "http://127.0.0.1:11434";

struct OllamaFunctionCall {
  std::string name;
  nlohmann::json arguments;  // always an object
  static constexpr auto kRecord = base::record::describe<OllamaFunctionCall>(
      "struct OllamaFunctionCall", base::record::field("name", &OllamaFunctionCall::name),
      base::record::field("arguments", &OllamaFunctionCall::arguments).or_default());
  friend bool operator==(const OllamaFunctionCall&, const OllamaFunctionCall&) = default;
};

struct OllamaToolCall {
  OllamaFunctionCall function;
  static constexpr auto kRecord = base::record::describe<OllamaToolCall>(
      "struct OllamaToolCall", base::record::field("function", &OllamaToolCall::function));
  friend bool operator==(const OllamaToolCall&, const OllamaToolCall&) = default;
};

struct OllamaMessage {
  std::string role;  // "system", "user", "assistant" or "tool"
  std::string content;
  std::optional<std::vector<OllamaToolCall>> tool_calls;
  std::optional<std::string> tool_name;
  static constexpr auto kRecord = base::record::describe<OllamaMessage>(
      "struct OllamaMessage", base::record::field("role", &OllamaMessage::role),
      base::record::field("content", &OllamaMessage::content),
      base::record::field("tool_calls", &OllamaMessage::tool_calls),
      base::record::field("tool_name", &OllamaMessage::tool_name));
  friend bool operator==(const OllamaMessage&, const OllamaMessage&) = default;
};

struct OllamaChatRequest {
  std::string model;
  std::vector<OllamaMessage> messages;
  std::optional<std::vector<nlohmann::json>> tools;  // the tool definitions as given
  bool stream = false;
  std::optional<OllamaOptions> options;
  std::optional<nlohmann::json> format;
  static constexpr auto kRecord = base::record::describe<OllamaChatRequest>(
      "struct OllamaChatRequest", base::record::field("model", &OllamaChatRequest::model),
      base::record::field("messages", &OllamaChatRequest::messages),
      base::record::field("tools", &OllamaChatRequest::tools),
      base::record::field("stream", &OllamaChatRequest::stream),
      base::record::field("options", &OllamaChatRequest::options),
      base::record::field("format", &OllamaChatRequest::format));
  friend bool operator==(const OllamaChatRequest&, const OllamaChatRequest&) = default;
};

// The base URL trimmed of white space and of every trailing "/", or the local server when
// nothing is left.
std::string normalize_base_url(std::string_view base_url);

// The history as Ollama messages, in order, with the prompt joined into the first system message
// (or put first). A user message that holds a textual tool result ("ToolResultJSON:" or
// "ToolResult:\n" at its start) is sent as a tool message; reasoning and call ids are dropped.
// Arguments held as a JSON text are sent as the object that text reads as, anything else that is
// no object as {}. A tool message's `tool_name` is the name of the earlier call whose id it
// answers (its `tool_call_id` when no call has that id).
std::vector<OllamaMessage> merge_system_prompt(std::vector<OpenAiMessage> history,
                                               const std::optional<std::string>& system_prompt);

// The request of one call of the handle: its model and fixed options, the merged history, the
// tools unchanged (an empty list stays an empty list), and `stream`.
OllamaChatRequest ollama_chat_request(const OllamaClient& record, std::vector<OpenAiMessage> history,
                                      std::optional<std::vector<nlohmann::json>> tools, bool stream);

// The compact JSON body, members in declared order, absent ones left out.
std::string serialize_chat_request(const OllamaChatRequest& request);
nlohmann::json chat_request_json(const OllamaChatRequest& request);

}  // namespace libdrov::llm::models::client
