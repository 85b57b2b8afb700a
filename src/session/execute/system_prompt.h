// The system prompt of a session: the base prompt of its agent mode (the configured template, or
// a fixed one) followed by what the session knows of skills and its selected rule, with the
// placeholders {{CWD}}, {{OS}}, {{ARCH}} and {{AGENT_MODE}} filled in. Never fails; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "session/modes.h"
#include "skills/rules.h"
#include "skills/skills_registry.h"

namespace libdrov::session::execute {

// The skills list (skills neither disabled nor hidden from the model, by name), the
// instructions of the active skills in list order, then the selected rule's text; joined with
// "\n" even when a part is empty.
std::string build_skills_prompt(const skills::SkillsRegistry& registry,
                                std::span<const std::string> active_skills,
                                std::span<const std::string> disabled_skills,
                                const std::optional<std::string>& selected_rule_id,
                                const skills::RuleMap& rules);

std::string build_system_prompt(const config::AppConfig& config, AgentMode mode, std::string_view extra);

}  // namespace libdrov::session::execute
