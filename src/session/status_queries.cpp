/*
 * Answers status questions from a session's entry or from the loaded configuration, changing
 * neither.
 */
#include "session/status_queries.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "config/load.h"
#include "session/manager.h"
#include "skills/rules.h"

namespace libdrov::session {

base::Result<bool> session_rule_status(SessionManager& sessions, std::string_view session_id) {
  struct Rule {
    std::shared_ptr<const skills::RuleMap> rules;
    std::optional<std::string> selected;
  };
  // The map is shared and never changed once built, so the file is read after the lock is gone.
  auto rule = sessions.with_session(session_id, [](SessionEntry& entry) {
    return Rule{entry.rules, entry.selected_rule_id};
  });
  if (!rule) return std::unexpected(std::move(rule.error()));
  // Without a rule map no rule can be in force, which is an answer of false and not an error.
  if (!rule->rules) return false;
  // The view points into the local `rule`, so that copy has to live until the rendering is done.
  const std::string_view id = rule->selected ? std::string_view(*rule->selected) : skills::kAgentsRuleId;
  return !skills::render_rule_instruction(*rule->rules, id).empty();
}

std::uint32_t count_enabled_mcp_servers(const config::McpServerMap& servers) {
  std::uint32_t count = 0;
  for (const auto& [name, server] : servers) {
    if (config::mcp_server_enabled(server)) ++count;
  }
  return count;
}

base::Result<std::uint32_t> enabled_mcp_server_count() {
  auto config = config::load_app_config();
  if (!config) return base::fail("Failed to load config: " + config.error().chain());
  return count_enabled_mcp_servers(config->mcp_servers);
}

base::Result<std::uint32_t> enabled_skill_count(SessionManager& sessions, std::string_view session_id) {
  return sessions.with_session(session_id, [](SessionEntry& entry) -> std::uint32_t {
    const std::size_t skills = entry.skills ? entry.skills->size() : 0;
    const std::size_t disabled = entry.disabled_skills.size();
    // Compared before subtracting because both numbers are unsigned: 5 skills and 2 disabled names
    // give 3, while 2 skills and 3 names would wrap to a huge value instead of giving 0.
    return static_cast<std::uint32_t>(skills > disabled ? skills - disabled : 0);
  });
}

}  // namespace libdrov::session
