#include "session/event_log.h"

#include <utility>

#include "base/json/read.h"
#include "base/json/write.h"
#include "base/text/redact_secrets.h"
#include "logging/logging.h"
#include "session/manager.h"

namespace libdrov::session {
namespace {

nlohmann::json session_state(std::string_view session_id) {
  auto state = SessionManager::shared().with_session(session_id, [](SessionEntry& entry) {
    nlohmann::json out = nlohmann::json::object();
    with_cell(*entry.turn, [&](const TurnState& turn) {
      out["response_stage"] = std::string(response_stage_text(turn.response_stage));
      out["tool_operation"] = turn.tool_operation
                                  ? nlohmann::json(std::string(tool_activity_name(*turn.tool_operation)))
                                  : nullptr;
      out["tool_confirm_len"] = turn.tool_confirm.size();
    });
    out["created_at"] = entry.created_at;
    out["updated_at"] = entry.updated_at;
    return out;
  });
  return state ? std::move(*state) : nlohmann::json::object();
}

}  // namespace

std::string session_event_line(std::string_view session_id, std::string_view event, nlohmann::json extra,
                               std::uint64_t ts_ms) {
  nlohmann::json line = nlohmann::json::object();
  line["ts"] = ts_ms;
  line["event"] = std::string(event);
  line["session_id"] = std::string(session_id);
  line["session"] = session_state(session_id);
  line["extra"] = std::move(extra);
  return base::json::write(line);
}

namespace {

// Nesting is bounded by the JSON reader.
void mask_strings(nlohmann::json& value) {
  if (value.is_string()) {
    value = base::text::redact_secrets(value.get<std::string>());
  } else if (value.is_structured()) {
    for (auto& item : value) mask_strings(item);
  }
}

}  // namespace

std::string logged_key_path(const llm::tools::Tool& tool, std::string_view arguments, bool unrestricted) {
  auto parsed = base::json::parse(arguments);
  std::string masked;
  if (parsed) {
    mask_strings(*parsed);
    masked = base::json::write(*parsed);
  } else {
    masked = base::text::redact_secrets(std::string(arguments));
  }
  return base::text::redact_and_truncate(tool.key_path(masked, unrestricted));
}

void log_session_event(std::string_view session_id, std::string_view event, nlohmann::json extra) {
  std::string line = session_event_line(session_id, event, std::move(extra), unix_time_ms());
  if (logging::log_enabled(logging::Level::Info)) logging::log(logging::Level::Info, kSessionLogTarget, line);
}

}  // namespace libdrov::session
