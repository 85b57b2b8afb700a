// Switching one skill on or off in an open session: the session's disabled list changes, its
// agent gets a system prompt rebuilt from the new lists, and the list becomes the default that
// sessions opened later start with. Any text may be switched; the registry is not consulted.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "session/manager.h"

namespace libdrov::session {

// Fails with "Failed to lock session manager", "Session not found", "Failed to load config: {}"
// or the prompt change's text; the session's lists stay changed after a later failure. A
// failure to save the default is logged and does not fail the call. Waits for the agent's lock.
base::Result<void> set_skill_enabled_for_session(SessionManager& sessions, std::string_view session_id,
                                                 std::string_view skill_name, bool enabled,
                                                 const std::shared_ptr<AgentState>& agent);

}  // namespace libdrov::session
