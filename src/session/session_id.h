// New session ids: "sess_{ms}_{8 chars}" with the Unix time in milliseconds (0 before 1970) and
// eight characters drawn uniformly from A-Z, a-z, 0-9 and then lower-cased, so letters come
// twice as often as digits. Any thread may call it. Also the check every opened id passes.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace libdrov::session {

std::string create_session_id();

// Refuses an id that holds a control character (C0, DEL, or C1 written as UTF-8), which would
// forge or cut the log lines and records the id is written into: "Invalid session id: control
// character U+000A at byte 4". Every other text passes, the empty one included. Pure.
base::Result<void> check_session_id(std::string_view session_id);

}  // namespace libdrov::session
