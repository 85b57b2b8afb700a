#include "messages_client/request.h"

#include "base/json/write.h"
#include "base/record/writer.h"
#include "messages_client/record_support.h"

namespace libdrov::messages_client {

void serialize_messages_request(const MessagesRequest& request, std::string& out) {
  base::record::append_text(out, request);
}

nlohmann::json messages_request_to_value(const MessagesRequest& request) {
  nlohmann::json value = base::record::write_sorted(request);
  // The value path carries the floats as 64-bit values, not as their 32-bit shortest text.
  if (request.temperature) value["temperature"] = static_cast<double>(*request.temperature);
  if (request.top_p) value["top_p"] = static_cast<double>(*request.top_p);
  return value;
}

void write_messages_tool_fields(nlohmann::json& object, std::string_view name,
                                const std::vector<MessagesTool>& tools) {
  detail::add_member(object, name, base::record::write_sorted(tools));
}

void write_tool_choice_field(nlohmann::json& object, std::string_view name, const ToolChoice& choice) {
  detail::add_member(object, name, base::record::write_sorted(choice));
}

void write_output_config_field(nlohmann::json& object, std::string_view name, const OutputConfig& config) {
  detail::add_member(object, name, base::record::write_sorted(config));
}

void write_thinking_field(nlohmann::json& object, std::string_view name, const ThinkingConfig& thinking) {
  detail::add_member(object, name, base::record::write_sorted(thinking));
}

}  // namespace libdrov::messages_client
