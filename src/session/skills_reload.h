// Rescanning the skill directories for a live session: the session gets the new registry, its
// disabled and loaded skill lists lose the names of vanished skills, its agent gets a system
// prompt rebuilt with the new skills, and its disabled list becomes the saved default.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "session/manager.h"

namespace libdrov::session {

// The number of skills found, disabled ones included. Failures "Failed to lock session manager",
// "Session not found" (the scan has then changed nothing), "Failed to load config: {}" and the
// prompt change's text; the entry keeps the new registry and pruned lists after a later failure.
// A failure to save the default is logged and does not fail the call. Waits for the agent's lock
// after the map lock is released.
base::Result<std::uint32_t> reload_session_skills(SessionManager& sessions, std::string_view session_id);

}  // namespace libdrov::session
