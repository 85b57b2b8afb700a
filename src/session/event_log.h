// The session event log: one info record per event on target "drovane_session" whose message is
// compact JSON {"event","extra","session","session_id","ts"} with keys sorted at every level; the
// "session" object is a snapshot of the live entry ({} for an unknown id). Never fails; any
// thread, but the caller must hold neither the session map nor any cell of the entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "llm/tools/tool.h"

namespace libdrov::session {

inline constexpr std::string_view kSessionLogTarget = "drovane_session";

// The bytes a record keeps of a tool call's arguments and of its raw result.
inline constexpr std::size_t kLoggedSummaryBytes = 200;

// The key path of a tool call as a record shows it. A tool shortens a long key path to its head
// and tail, which can cut a key in two and leave its end without the prefix the masking looks
// for; so the key path is made again from the arguments with every string in them masked first
// (arguments that are no JSON are masked as one text), then masked as base::text::redact_and_truncate masks.
std::string logged_key_path(const llm::tools::Tool& tool, std::string_view arguments, bool unrestricted);

// The message of one record, stamped with `ts_ms`.
std::string session_event_line(std::string_view session_id, std::string_view event, nlohmann::json extra,
                               std::uint64_t ts_ms);

void log_session_event(std::string_view session_id, std::string_view event,
                       nlohmann::json extra = nlohmann::json::object());

}  // namespace libdrov::session
