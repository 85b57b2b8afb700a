/*
 * Answers questions about a session's skills by copying out of its entry inside a with_session
 * callback, so no pointer into the registry leaves it. The switch fetches the agent state in one
 * with_session call and passes it to set_skill_enabled_for_session, which enters the map again. A
 * session closed between the two calls therefore surfaces as an error of the second one.
 */
#include "session/skill_queries.h"

#include <algorithm>
#include <utility>

#include "logging/logging.h"
#include "session/skill_switch.h"

namespace libdrov::session {
namespace {

constexpr std::string_view kUtilTarget = "libdrov::ffi::session_util";

}  // namespace

base::Result<std::shared_ptr<AgentState>> live_agent_state(SessionManager& sessions,
                                                           std::string_view session_id) {
  return sessions.with_session(session_id, [](SessionEntry& entry) { return entry.agent; });
}

base::Result<std::string> session_skill_markdown(SessionManager& sessions, std::string_view session_id,
                                                 std::string_view name) {
  // Two layers: the outer error is a failed session lookup, the inner nullopt a missing skill. The
  // text is copied because the skill belongs to the registry, which a reload may replace after the
  // callback.
  auto found = sessions.with_session(session_id, [&](SessionEntry& entry) -> std::optional<std::string> {
    const skills::Skill* skill = skills::find_skill(*entry.skills, name);
    if (skill == nullptr) return std::nullopt;
    return skill->instructions;
  });
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return base::fail("Skill not found");
  return std::move(**found);
}

base::Result<std::vector<SkillInfo>> session_skill_infos(SessionManager& sessions,
                                                         std::string_view session_id) {
  return sessions.with_session(session_id, [](SessionEntry& entry) {
    std::vector<SkillInfo> infos;
    for (const skills::Skill* skill : skills::list_skills(*entry.skills)) {
      const skills::SkillManifest& m = skill->manifest;
      const bool disabled = std::ranges::find(entry.disabled_skills, m.name) != entry.disabled_skills.end();
      infos.push_back({m.name, m.description, m.argument_hint, m.disable_model_invocation, m.user_invocable,
                       m.allowed_tools, m.context, !disabled});
    }
    return infos;
  });
}

base::Result<void> switch_session_skill(SessionManager& sessions, std::string_view session_id,
                                        std::string_view name, bool enabled) {
  // Called on the spot so that a failed lookup and a failed switch end in one result, logged in
  // one place below.
  auto switched = [&]() -> base::Result<void> {
    auto agent = live_agent_state(sessions, session_id);
    if (!agent) return std::unexpected(std::move(agent.error()));
    return set_skill_enabled_for_session(sessions, session_id, name, enabled, *agent);
  }();
  const std::string_view verb = enabled ? "enable" : "disable";
  if (switched) {
    // The format supplies the final letter: "enable" becomes "enabled".
    logging::log_info(kUtilTarget, "Skill '{}' {}d successfully", name, verb);
  } else {
    logging::log_warn(kUtilTarget, "Failed to {} skill '{}': GenericFailure, {}", verb, name,
                      switched.error().message);
  }
  return switched;
}

}  // namespace libdrov::session
