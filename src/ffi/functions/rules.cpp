// The rule (guide) functions: listing a session's guides (synchronous, holding the session map
// only to copy, then loading the configuration), and choosing the global default rule or the rule
// of one session (asynchronous; each waits for the agents whose prompts it rebuilds). Failures
// read "GenericFailure, {text}", except a session that is not live at the first look-up of
// setRuleForSession, which reads "Session not found".
#include <string>
#include <utility>
#include <vector>

#include "ffi/functions/display_failure.h"
#include "ffi/js_object.h"
#include "ffi/module_function.h"
#include "session/rule_switch.h"
#include "session/skill_queries.h"

namespace libdrov::ffi {

// CoreGuideInfo.
struct JsGuideInfo {
  session::GuideInfo info;
};

Napi::Value to_js(Napi::Env env, const JsGuideInfo& value) {
  const session::GuideInfo& g = value.info;
  return JsObject(env)
      .text("id", g.id)
      .text("name", g.name)
      .text("description", g.description)
      .boolean("isCurrent", g.is_current)
      .boolean("isDefault", g.is_default)
      .value();
}

namespace {

base::Result<std::vector<JsGuideInfo>> list_available_guides(std::string session_id) {
  auto guides = with_status_name(session::session_guides(session::SessionManager::shared(), session_id));
  if (!guides) return std::unexpected(std::move(guides.error()));
  std::vector<JsGuideInfo> wrapped;
  for (session::GuideInfo& guide : *guides) wrapped.push_back({std::move(guide)});
  return wrapped;
}

base::Result<void> set_rule_for_global(std::string guide_id) {
  return with_status_name(session::set_global_rule(session::SessionManager::shared(), guide_id));
}

base::Result<void> set_rule_for_session(std::string session_id, std::string guide_id) {
  session::SessionManager& sessions = session::SessionManager::shared();
  auto agent = session::live_agent_state(sessions, session_id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  return with_status_name(session::set_session_rule(sessions, session_id, guide_id, *agent));
}

constexpr ModuleFunction kSetRuleForGlobal{"setRuleForGlobal", "set_rule_for_global", 18,
                                           async_function<set_rule_for_global, Log::No>};
constexpr ModuleFunction kSetRuleForSession{"setRuleForSession", "set_rule_for_session", 20,
                                            async_function<set_rule_for_session, Log::No>};
constexpr ModuleFunction kListAvailableGuides{"listAvailableGuides", "list_available_guides", 23,
                                              sync_function<list_available_guides, Log::No>};

const RegisterFunction<kSetRuleForGlobal> kSetRuleForGlobalExport;
const RegisterFunction<kSetRuleForSession> kSetRuleForSessionExport;
const RegisterFunction<kListAvailableGuides> kListAvailableGuidesExport;

}  // namespace
}  // namespace libdrov::ffi
