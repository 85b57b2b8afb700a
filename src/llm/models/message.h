// The history records: one conversation is an ordered list of `OpenAiMessage`, and an assistant
// message may carry the `OpenAiToolCall`s it requested. Plain values; reading fails with the
// record reader's texts ("missing field `role` at line 1 column 12"), writing cannot fail.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/record/field.h"

namespace libdrov::llm::models {

enum class OpenAiRole { System, User, Assistant, Tool };
constexpr auto record_names(OpenAiRole) {
  return std::array<std::string_view, 4>{"system", "user", "assistant", "tool"};
}
std::string_view role_name(OpenAiRole role);

struct OpenAiToolCall {
  std::string id;
  std::string name;
  // Normally the argument object; argument text that was not JSON is kept as a JSON string.
  nlohmann::json arguments;

  static constexpr auto kRecord = base::record::describe<OpenAiToolCall>(
      "struct OpenAiToolCall", base::record::field("id", &OpenAiToolCall::id),
      base::record::field("name", &OpenAiToolCall::name),
      base::record::field("arguments", &OpenAiToolCall::arguments).or_default());

  friend bool operator==(const OpenAiToolCall&, const OpenAiToolCall&) = default;
};

struct OpenAiMessage {
  OpenAiRole role = OpenAiRole::User;
  std::string content;
  std::optional<std::string> reasoning_content;
  // A present empty list is kept apart from an absent one.
  std::optional<std::vector<OpenAiToolCall>> tool_calls;
  std::optional<std::string> tool_call_id;

  static constexpr auto kRecord = base::record::describe<OpenAiMessage>(
      "struct OpenAiMessage", base::record::field("role", &OpenAiMessage::role),
      base::record::field("content", &OpenAiMessage::content).or_default(),
      base::record::field("reasoning_content", &OpenAiMessage::reasoning_content),
      base::record::field("tool_calls", &OpenAiMessage::tool_calls),
      base::record::field("tool_call_id", &OpenAiMessage::tool_call_id));

  friend bool operator==(const OpenAiMessage&, const OpenAiMessage&) = default;
};

// A deep copy that shares nothing with `message`.
OpenAiMessage clone_openai_message(const OpenAiMessage& message);

// Compact JSON: a message list as a JSON array of message objects; optional members left out.
std::string serialize_messages_json(const std::vector<OpenAiMessage>& messages);
// The compact JSON array of the calls alone, as the `tool_calls` member of a written message.
std::string serialize_tool_calls_json(const std::vector<OpenAiToolCall>& calls);
nlohmann::ordered_json message_to_json(const OpenAiMessage& message);

// Readers of a whole JSON text: one array of messages / of tool calls, or a single value.
base::Result<std::vector<OpenAiMessage>> parse_messages_json(std::string_view text);
base::Result<std::vector<OpenAiToolCall>> parse_tool_calls_json(std::string_view text);
base::Result<OpenAiMessage> parse_message_json(std::string_view text);
base::Result<OpenAiToolCall> parse_tool_call_json(std::string_view text);
base::Result<OpenAiRole> deserialize_openai_role(std::string_view text);

// Puts a provider's system prompt into a history: before the content of the first system message
// ("{prompt}\n\n{content}"), wherever it stands, or as a new system message in front when there is
// none. Without a prompt the history stays as it is.
void join_system_prompt(std::vector<OpenAiMessage>& history, const std::optional<std::string>& prompt);

// The id of a call that came without one: "call_{}" filled with `name`.
std::string fallback_tool_call_id(std::string_view name);

// Hands out ids unique within one response or message: a wanted id that is already taken gets
// "_{}" filled with the call's position appended (then the next free number).
class ToolCallIds {
 public:
  void reserve(std::string id);
  std::string unique(std::string wanted, std::size_t position);

 private:
  std::unordered_set<std::string> taken_;
};

}  // namespace libdrov::llm::models
