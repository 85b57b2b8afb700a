// Rebuilding a live session's system prompt after its mode, skills or rule changed: the inputs
// are copied from the session's entry under the map lock, then the prompt is built from the
// configuration and handed to the agent under the agent's lock (the two locks never together).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "session/manager.h"
#include "session/modes.h"
#include "skills/rules.h"
#include "skills/skills_registry.h"

namespace libdrov::session {

struct SessionPromptInputs {
  std::vector<std::string> disabled_skills;
  std::vector<std::string> active_skills;
  AgentMode agent_mode = AgentMode::Build;
  std::optional<std::string> selected_rule_id;
  std::shared_ptr<const skills::SkillsRegistry> skills;
  std::shared_ptr<const skills::RuleMap> rules;
  // When the copy was taken, in the order of all copies (0: never taken from an entry). Two
  // rebuilds of one session can finish in either order; the prompt of the later copy stays.
  std::uint64_t taken = 0;

  // Copies of the entry's fields; call with the session map locked.
  static SessionPromptInputs of(const SessionEntry& entry);
};

// Loads the configuration, builds the prompt and replaces the agent's prompt, and the lists its
// core_use_skill answers from (an agent state without an agent is left alone). Inputs copied
// before those the agent's prompt was last built from change nothing. Fails with "Failed to load
// config: {}" or the prompt change's text; waits for the agent's lock.
base::Result<void> apply_session_prompt(const SessionPromptInputs& inputs, AgentState* agent);

}  // namespace libdrov::session
