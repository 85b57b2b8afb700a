#include "messages_client/response.h"

#include "base/record/read.h"
#include "base/record/writer.h"
#include "messages_client/record_support.h"

namespace libdrov::messages_client {

StopReason::Kind StopReason::kind() const {
  if (name == "end_turn") return Kind::EndTurn;
  if (name == "max_tokens") return Kind::MaxTokens;
  if (name == "stop_sequence") return Kind::StopSequence;
  if (name == "tool_use") return Kind::ToolUse;
  if (name == "pause_turn") return Kind::PauseTurn;
  return Kind::Other;
}

base::Result<MessagesResponse> deserialize_messages_response(std::string_view text) {
  return base::record::read_json<MessagesResponse>(text);
}

nlohmann::json serialize_messages_response(const MessagesResponse& response) {
  return base::record::write_sorted(response);
}

void messages_role_entry(nlohmann::json& object, Role role) {
  detail::add_member(object, "role", base::record::write_sorted(role));
}

void messages_stop_reason_entry(nlohmann::json& object, const StopReason& reason) {
  detail::add_member(object, "stop_reason", reason.name);
}

void messages_usage_entry(nlohmann::json& object, const Usage& usage) {
  detail::add_member(object, "usage", base::record::write_sorted(usage));
}

}  // namespace libdrov::messages_client
