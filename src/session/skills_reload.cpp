#include "session/skills_reload.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/load.h"
#include "llm/agents/history.h"
#include "logging/logging.h"
#include "session/execute/system_prompt.h"
#include "session/manager.h"

namespace libdrov::session {
namespace {

constexpr std::string_view kUtilTarget = "libdrov::ffi::session_util";

// What the prompt is rebuilt from, copied while the session map is locked.
struct PromptInputs {
  std::vector<std::string> disabled_skills;
  std::vector<std::string> active_skills;
  AgentMode agent_mode = AgentMode::Build;
  std::optional<std::string> selected_rule_id;
  std::shared_ptr<const skills::RuleMap> rules;
  std::shared_ptr<AgentState> agent;
};

void keep_registered(std::vector<std::string>& names, const skills::SkillsRegistry& registry) {
  std::erase_if(names, [&](const std::string& name) { return registry.find(name) == nullptr; });
}

}  // namespace

base::Result<std::uint32_t> reload_session_skills(std::string_view session_id) {
  auto registry = std::make_shared<const skills::SkillsRegistry>(skills::scan_skill_dirs());
  const auto found = static_cast<std::uint32_t>(skills::list_skills(*registry).size());

  auto inputs = SessionManager::shared().with_session(session_id, [&](SessionEntry& entry) {
    keep_registered(entry.disabled_skills, *registry);
    keep_registered(entry.active_skills, *registry);
    entry.skills = registry;
    return PromptInputs{entry.disabled_skills,  entry.active_skills, entry.agent_mode,
                        entry.selected_rule_id, entry.rules,         entry.agent};
  });
  if (!inputs) return std::unexpected(std::move(inputs.error()));

  auto config = config::load_app_config();
  if (!config) return base::fail("Failed to load config: " + config.error().chain());
  const skills::RuleMap no_rules;
  const std::string skills_text =
      execute::build_skills_prompt(*registry, inputs->active_skills, inputs->disabled_skills,
                                   inputs->selected_rule_id, inputs->rules ? *inputs->rules : no_rules);
  std::string prompt = execute::build_system_prompt(*config, inputs->agent_mode, skills_text);
  if (inputs->agent) {
    auto guard = inputs->agent->mutex.lock();
    if (inputs->agent->agent) {
      auto changed = llm::agents::set_system_prompt(*inputs->agent->agent, std::move(prompt));
      if (!changed) return std::unexpected(std::move(changed.error()));
    }
  }

  skills::log_loaded_skills(*registry, inputs->disabled_skills);
  logging::log_info(kUtilTarget, "Skills reloaded: {} skills found", found);
  if (auto saved = config::set_disabled_skills(inputs->disabled_skills); !saved) {
    logging::log_warn(kUtilTarget, "Failed to sync disabled_skills to runtime config after reload: {}",
                      saved.error().message);
  }
  return found;
}

}  // namespace libdrov::session
