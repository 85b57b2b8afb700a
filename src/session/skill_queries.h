// What the front end asks about the skills of a live session and how it switches one: a skill's
// instructions, every skill with its front-matter fields and whether the session has it enabled,
// and the switch (skill_switch.h) with its outcome logged. The registry and the lists are those
// the session holds; no skill file is read. Failures "Failed to lock session manager", "Session
// not found", "Skill not found" and those of the switch. Any thread; the map lock is held only
// to copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "session/manager.h"

namespace libdrov::session {

struct SkillInfo {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> argument_hint;
  std::optional<bool> disable_model_invocation;
  std::optional<bool> user_invocable;
  std::optional<std::vector<std::string>> allowed_tools;
  std::optional<std::string> context;
  bool enabled = true;  // the name is not among the session's disabled names
  friend bool operator==(const SkillInfo&, const SkillInfo&) = default;
};

// The instructions of the skill named exactly `name`, disabled or not.
base::Result<std::string> session_skill_markdown(SessionManager& sessions, std::string_view session_id,
                                                 std::string_view name);

// In the registry's order (by name).
base::Result<std::vector<SkillInfo>> session_skill_infos(SessionManager& sessions,
                                                         std::string_view session_id);

// Looks the session up, then set_skill_enabled_for_session; logs "Skill '{}' enabled
// successfully" (or disabled), or "Failed to enable skill '{}': GenericFailure, {}" at warning
// level. Waits for the session's agent lock.
base::Result<void> switch_session_skill(SessionManager& sessions, std::string_view session_id,
                                        std::string_view name, bool enabled);

// The session's agent state; "Failed to lock session manager" or "Session not found".
base::Result<std::shared_ptr<AgentState>> live_agent_state(SessionManager& sessions,
                                                           std::string_view session_id);

}  // namespace libdrov::session
