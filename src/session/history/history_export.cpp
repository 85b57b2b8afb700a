/*
 * Turns a chat history into plain records by moving the strings out of the messages it is given.
 * export_history takes the list by value and passes its messages one by one to export_message, so
 * order and count stay the same, and a caller that still needs its history passes a copy.
 */
#include "session/history/history_export.h"

#include <utility>

#include "base/json/write.h"

namespace libdrov::session::history {

using llm::models::OpenAiMessage;
using llm::models::OpenAiRole;

namespace {

bool keeps_reasoning(OpenAiRole role) {
  switch (role) {
    case OpenAiRole::System:
    case OpenAiRole::User:
    case OpenAiRole::Assistant: return true;
    case OpenAiRole::Tool: return false;
  }
  return false;
}

// Keeps the text from being empty: when the writer returns nothing, the arguments read as an empty
// object.
std::string arguments_text(const nlohmann::json& arguments) {
  std::string text = base::json::write(arguments);
  return text.empty() ? std::string("{}") : text;
}

}  // namespace

ExportedMessage export_message(OpenAiMessage message) {
  ExportedMessage out;
  out.role = std::string(llm::models::role_name(message.role));
  out.content = std::move(message.content);
  if (keeps_reasoning(message.role)) out.reasoning_content = std::move(message.reasoning_content);
  // An assistant message whose list is present but empty exports an empty list, not an absent one.
  if (message.role == OpenAiRole::Assistant && message.tool_calls) {
    std::vector<ExportedToolCall> calls;
    calls.reserve(message.tool_calls->size());
    for (auto& call : *message.tool_calls) {
      calls.push_back({std::move(call.id), std::move(call.name), arguments_text(call.arguments)});
    }
    out.tool_calls = std::move(calls);
  }
  out.tool_call_id = std::move(message.tool_call_id);
  return out;
}

std::vector<ExportedMessage> export_history(std::vector<OpenAiMessage> history) {
  std::vector<ExportedMessage> out;
  out.reserve(history.size());
  for (auto& message : history) out.push_back(export_message(std::move(message)));
  return out;
}

}  // namespace libdrov::session::history
