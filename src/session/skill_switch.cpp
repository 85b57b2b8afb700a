#include "session/skill_switch.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/load.h"
#include "llm/agents/history.h"
#include "logging/logging.h"
#include "session/execute/system_prompt.h"

namespace libdrov::session {
namespace {

constexpr std::string_view kUtilTarget = "libdrov::ffi::session_util";

// What the prompt is rebuilt from, copied while the session map is locked.
struct PromptInputs {
  std::vector<std::string> disabled_skills;
  std::vector<std::string> active_skills;
  AgentMode agent_mode = AgentMode::Build;
  std::optional<std::string> selected_rule_id;
  std::shared_ptr<const skills::SkillsRegistry> skills;
  std::shared_ptr<const skills::RuleMap> rules;
};

void erase_all(std::vector<std::string>& names, std::string_view name) {
  std::erase_if(names, [&](const std::string& n) { return n == name; });
}

}  // namespace

base::Result<void> set_skill_enabled_for_session(std::string_view session_id, std::string_view skill_name,
                                                 bool enabled, const std::shared_ptr<AgentState>& agent) {
  auto inputs = SessionManager::shared().with_session(session_id, [&](SessionEntry& entry) {
    if (enabled) {
      erase_all(entry.disabled_skills, skill_name);
      logging::log_info(kUtilTarget, "Skill '{}' enabled — visible to LLM in available_skills", skill_name);
    } else {
      auto& disabled = entry.disabled_skills;
      if (std::find(disabled.begin(), disabled.end(), skill_name) == disabled.end()) {
        disabled.emplace_back(skill_name);
      }
      erase_all(entry.active_skills, skill_name);
      logging::log_info(kUtilTarget, "Skill '{}' disabled — hidden from LLM", skill_name);
    }
    return PromptInputs{entry.disabled_skills,  entry.active_skills, entry.agent_mode,
                        entry.selected_rule_id, entry.skills,        entry.rules};
  });
  if (!inputs) return std::unexpected(std::move(inputs.error()));

  auto config = config::load_app_config();
  if (!config) return base::fail("Failed to load config: " + config.error().message);

  const std::string skills_text =
      execute::build_skills_prompt(*inputs->skills, inputs->active_skills, inputs->disabled_skills,
                                   inputs->selected_rule_id, *inputs->rules);
  std::string prompt = execute::build_system_prompt(*config, inputs->agent_mode, skills_text);
  if (agent) {
    auto guard = agent->mutex.lock();
    if (agent->agent) {
      auto changed = llm::agents::set_system_prompt(*agent->agent, std::move(prompt));
      if (!changed) return std::unexpected(std::move(changed.error()));
    }
  }

  if (auto saved = config::set_disabled_skills(inputs->disabled_skills); !saved) {
    logging::log_warn(kUtilTarget, "Failed to save disabled_skills to runtime config: {}",
                      saved.error().message);
  }
  skills::log_loaded_skills(*inputs->skills, inputs->disabled_skills);
  return {};
}

}  // namespace libdrov::session
