#include "session/session_prompt.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "config/load.h"
#include "llm/agents/history.h"
#include "llm/tools/builtin/core_use_skill.h"
#include "session/execute/system_prompt.h"

namespace libdrov::session {

SessionPromptInputs SessionPromptInputs::of(const SessionEntry& entry) {
  // Copies of one entry are taken under the map lock, so their numbers follow the entry's changes.
  static std::atomic<std::uint64_t> copies{0};
  return {entry.disabled_skills,
          entry.active_skills,
          entry.agent_mode,
          entry.selected_rule_id,
          entry.skills,
          entry.rules,
          copies.fetch_add(1, std::memory_order_relaxed) + 1};
}

base::Result<void> apply_session_prompt(const SessionPromptInputs& inputs, AgentState* agent) {
  auto config = config::load_app_config();
  if (!config) return base::fail("Failed to load config: " + config.error().chain());
  static const skills::SkillsRegistry kNoSkills;
  static const skills::RuleMap kNoRules;
  const std::string skills_text = execute::build_skills_prompt(
      inputs.skills ? *inputs.skills : kNoSkills, inputs.active_skills, inputs.disabled_skills,
      inputs.selected_rule_id, inputs.rules ? *inputs.rules : kNoRules);
  std::string prompt = execute::build_system_prompt(*config, inputs.agent_mode, skills_text);
  if (agent == nullptr) return {};
  auto guard = agent->mutex.lock();
  if (!agent->agent) return {};
  // A rebuild from older inputs that finishes after a newer one would bring the old prompt back.
  if (inputs.taken != 0 && inputs.taken < agent->prompt_inputs_taken) return {};
  // The skill tool answers from the lists the prompt is built from, so a skill the prompt offers
  // loads and one it hides is refused, however the lists changed since the tool set was made.
  llm::tools::builtin::refresh_use_skill_tools(agent->agent->tools, inputs.disabled_skills, inputs.skills);
  auto set = llm::agents::set_system_prompt(*agent->agent, std::move(prompt));
  if (set) agent->prompt_inputs_taken = std::max(agent->prompt_inputs_taken, inputs.taken);
  return set;
}

}  // namespace libdrov::session
