// New session ids: "sess_{ms}_{8 chars}" with the Unix time in milliseconds (0 before 1970) and
// eight characters drawn uniformly from A-Z, a-z, 0-9 and then lower-cased, so letters come
// twice as often as digits. Any thread may call it.
#pragma once

#include <string>

namespace libdrov::session {

std::string create_session_id();

}  // namespace libdrov::session
