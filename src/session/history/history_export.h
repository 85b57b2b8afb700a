// The history as the front end sees it: one plain record per message, with the role's own fields
// only (tool messages carry no reasoning; only assistant messages carry tool calls) and each
// call's arguments as compact JSON text. Pure, never fails, any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "llm/models/message.h"

namespace libdrov::session::history {

struct ExportedToolCall {
  std::string id;
  std::string name;
  std::string arguments_json;
  friend bool operator==(const ExportedToolCall&, const ExportedToolCall&) = default;
};

struct ExportedMessage {
  std::string role;
  std::string content;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<ExportedToolCall>> tool_calls;
  std::optional<std::string> tool_call_id;
  friend bool operator==(const ExportedMessage&, const ExportedMessage&) = default;
};

ExportedMessage export_message(llm::models::OpenAiMessage message);
std::vector<ExportedMessage> export_history(std::vector<llm::models::OpenAiMessage> history);

}  // namespace libdrov::session::history
