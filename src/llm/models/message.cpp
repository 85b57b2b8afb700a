/*
 * Converts history records to and from JSON through the record library, steered by the field
 * descriptions in the types, and fills in what a history may lack: the provider's system prompt
 * and distinct tool call ids.
 */
#include "llm/models/message.h"

#include <utility>

#include "base/json/write.h"
#include "base/record/read.h"
#include "base/record/writer.h"

namespace libdrov::llm::models {

std::string_view role_name(OpenAiRole role) {
  switch (role) {
    case OpenAiRole::System: return "system";
    case OpenAiRole::User: return "user";
    case OpenAiRole::Assistant: return "assistant";
    case OpenAiRole::Tool: return "tool";
  }
  // Reached just for a value outside the enumeration, which then reads as a user message.
  return "user";
}

OpenAiMessage clone_openai_message(const OpenAiMessage& message) {
  // Every member is a value type, so the copy constructor already copies deeply.
  return OpenAiMessage(message);
}

nlohmann::ordered_json message_to_json(const OpenAiMessage& message) {
  return base::record::write_value(message);
}

std::string serialize_messages_json(const std::vector<OpenAiMessage>& messages) {
  return base::record::write_text(messages);
}

std::string serialize_tool_calls_json(const std::vector<OpenAiToolCall>& calls) {
  return base::record::write_text(calls);
}

base::Result<std::vector<OpenAiMessage>> parse_messages_json(std::string_view text) {
  return base::record::read_json<std::vector<OpenAiMessage>>(text);
}

base::Result<std::vector<OpenAiToolCall>> parse_tool_calls_json(std::string_view text) {
  return base::record::read_json<std::vector<OpenAiToolCall>>(text);
}

base::Result<OpenAiMessage> parse_message_json(std::string_view text) {
  return base::record::read_json<OpenAiMessage>(text);
}

base::Result<OpenAiToolCall> parse_tool_call_json(std::string_view text) {
  return base::record::read_json<OpenAiToolCall>(text);
}

base::Result<OpenAiRole> deserialize_openai_role(std::string_view text) {
  return base::record::read_json<OpenAiRole>(text);
}

void join_system_prompt(std::vector<OpenAiMessage>& history, const std::optional<std::string>& prompt) {
  if (!prompt) return;
  for (OpenAiMessage& m : history) {
    if (m.role == OpenAiRole::System) {
      m.content = *prompt + "\n\n" + m.content;
      // Later system messages stay as they are. The prompt is not recognised when already there,
      // so joining twice puts it in twice.
      return;
    }
  }
  history.insert(history.begin(), OpenAiMessage{.role = OpenAiRole::System, .content = *prompt});
}

std::string fallback_tool_call_id(std::string_view name) { return "call_" + std::string(name); }

// Shares the set with unique, which will then not hand this id out; reserving an id twice changes
// nothing.
void ToolCallIds::reserve(std::string id) { taken_.insert(std::move(id)); }

std::string ToolCallIds::unique(std::string wanted, std::size_t position) {
  std::string id = wanted;
  // The number is put on the wanted text, not on the previous try: with "call_x" and "call_x_2"
  // taken, position 2 gives "call_x_3", not "call_x_2_3".
  for (std::size_t n = position; taken_.contains(id); ++n) id = wanted + "_" + std::to_string(n);
  // Recorded at once, so the next call with the same wanted id gets another one.
  taken_.insert(id);
  return id;
}

}  // namespace libdrov::llm::models
