/*
 * Changes a session's skill lists in its entry, then carries the change outward in a fixed order:
 * agent prompt, saved default, log. The change and the copy of the lists happen in one
 * with_session callback, and the later steps work from that copy, so they agree with each other
 * even if another switch runs meanwhile. A failed prompt change returns before the default is
 * saved.
 */
#include "session/skill_switch.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/load.h"
#include "logging/logging.h"
#include "session/session_prompt.h"

namespace libdrov::session {
namespace {

constexpr std::string_view kUtilTarget = "libdrov::ffi::session_util";

void erase_all(std::vector<std::string>& names, std::string_view name) {
  std::erase_if(names, [&](const std::string& n) { return n == name; });
}

}  // namespace

base::Result<void> set_skill_enabled_for_session(SessionManager& sessions, std::string_view session_id,
                                                 std::string_view skill_name, bool enabled,
                                                 const std::shared_ptr<AgentState>& agent) {
  auto inputs = sessions.with_session(session_id, [&](SessionEntry& entry) {
    if (enabled) {
      erase_all(entry.disabled_skills, skill_name);
      logging::log_info(kUtilTarget, "Skill '{}' enabled — visible to LLM in available_skills", skill_name);
    } else {
      auto& disabled = entry.disabled_skills;
      // Disabling twice must leave one entry: enabled_skill_count subtracts the length of this
      // list, so a duplicate would count twice.
      if (std::find(disabled.begin(), disabled.end(), skill_name) == disabled.end()) {
        disabled.emplace_back(skill_name);
      }
      // Enabling the skill again does not bring it back into the active list.
      erase_all(entry.active_skills, skill_name);
      logging::log_info(kUtilTarget, "Skill '{}' disabled — hidden from LLM", skill_name);
    }
    return SessionPromptInputs::of(entry);
  });
  if (!inputs) return std::unexpected(std::move(inputs.error()));

  if (auto applied = apply_session_prompt(*inputs, agent.get()); !applied) {
    return std::unexpected(std::move(applied.error()));
  }

  if (auto saved = config::set_disabled_skills(inputs->disabled_skills); !saved) {
    logging::log_warn(kUtilTarget, "Failed to save disabled_skills to runtime config: {}",
                      saved.error().message);
  }
  skills::log_loaded_skills(*inputs->skills, inputs->disabled_skills);
  return {};
}

}  // namespace libdrov::session
