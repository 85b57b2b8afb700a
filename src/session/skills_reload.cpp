/*
 * Scans the skill directories, swaps the new registry into the session's entry while pruning its
 * lists, and rebuilds the prompt from the copy taken there. The scan comes before the map is
 * entered, so its file reads do not hold up other sessions. The default is saved only after the
 * prompt change succeeded.
 */
#include "session/skills_reload.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/load.h"
#include "logging/logging.h"
#include "session/manager.h"
#include "session/session_prompt.h"

namespace libdrov::session {
namespace {

constexpr std::string_view kUtilTarget = "libdrov::ffi::session_util";

void keep_registered(std::vector<std::string>& names, const skills::SkillsRegistry& registry) {
  std::erase_if(names, [&](const std::string& name) { return registry.find(name) == nullptr; });
}

}  // namespace

base::Result<std::uint32_t> reload_session_skills(SessionManager& sessions, std::string_view session_id) {
  // Shared and const: the entry and the prompt inputs hold this same object, and a holder of the
  // previous registry can finish with it.
  auto registry = std::make_shared<const skills::SkillsRegistry>(skills::scan_skill_dirs());
  const auto found = static_cast<std::uint32_t>(skills::list_skills(*registry).size());

  auto inputs = sessions.with_session(session_id, [&](SessionEntry& entry) {
    keep_registered(entry.disabled_skills, *registry);
    keep_registered(entry.active_skills, *registry);
    // Pruning and swap both precede the copy below, or the prompt would be built from outdated
    // skills.
    entry.skills = registry;
    return std::pair{SessionPromptInputs::of(entry), entry.agent};
  });
  if (!inputs) return std::unexpected(std::move(inputs.error()));

  const auto& [prompt_inputs, agent] = *inputs;
  if (auto applied = apply_session_prompt(prompt_inputs, agent.get()); !applied) {
    return std::unexpected(std::move(applied.error()));
  }

  skills::log_loaded_skills(*registry, prompt_inputs.disabled_skills);
  logging::log_info(kUtilTarget, "Skills reloaded: {} skills found", found);
  if (auto saved = config::set_disabled_skills(prompt_inputs.disabled_skills); !saved) {
    logging::log_warn(kUtilTarget, "Failed to sync disabled_skills to runtime config after reload: {}",
                      saved.error().message);
  }
  return found;
}

}  // namespace libdrov::session
