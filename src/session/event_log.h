// The session event log: one info record per event on target "drovane_session" whose message is
// compact JSON {"event","extra","session","session_id","ts"} with keys sorted at every level; the
// "session" object is a snapshot of the live entry ({} for an unknown id). Never fails; any
// thread, but the caller must hold neither the session map nor any cell of the entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace libdrov::session {

inline constexpr std::string_view kSessionLogTarget = "drovane_session";

// The message of one record, stamped with `ts_ms`.
std::string session_event_line(std::string_view session_id, std::string_view event, nlohmann::json extra,
                               std::uint64_t ts_ms);

void log_session_event(std::string_view session_id, std::string_view event,
                       nlohmann::json extra = nlohmann::json::object());

}  // namespace libdrov::session
