// The skill functions of a live session: a skill's instructions and the list of skills
// (synchronous, holding the session map only to copy), and switching one skill on or off
// (asynchronous; waits for the session's agent). The synchronous ones report a failure as
// "GenericFailure, {text}", the asynchronous ones with the text alone.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ffi/functions/display_failure.h"
#include "ffi/js_object.h"
#include "ffi/module_function.h"
#include "session/skill_queries.h"

namespace libdrov::ffi {

// CoreSkillInfo.
struct JsSkillInfo {
  session::SkillInfo info;
};

Napi::Value to_js(Napi::Env env, const JsSkillInfo& value) {
  const session::SkillInfo& s = value.info;
  JsObject object(env);
  object.text("name", s.name)
      .text("description", s.description)
      .text("argumentHint", s.argument_hint)
      .boolean("disableModelInvocation", s.disable_model_invocation)
      .boolean("userInvocable", s.user_invocable);
  if (s.allowed_tools) object.set("allowedTools", string_vec_to_js_array(env, *s.allowed_tools));
  return object.text("context", s.context).boolean("enabled", s.enabled).value();
}

namespace {

base::Result<std::string> get_skill_markdown(std::string session_id, std::string name) {
  return with_status_name(
      session::session_skill_markdown(session::SessionManager::shared(), session_id, name));
}

base::Result<std::vector<JsSkillInfo>> list_available_skills(std::string session_id) {
  auto infos = with_status_name(session::session_skill_infos(session::SessionManager::shared(), session_id));
  if (!infos) return std::unexpected(std::move(infos.error()));
  std::vector<JsSkillInfo> wrapped;
  for (session::SkillInfo& info : *infos) wrapped.push_back({std::move(info)});
  return wrapped;
}

base::Result<void> enable_skill_for_session(std::string session_id, std::string name) {
  return session::switch_session_skill(session::SessionManager::shared(), session_id, name, true);
}

base::Result<void> disable_skill_for_session(std::string session_id, std::string name) {
  return session::switch_session_skill(session::SessionManager::shared(), session_id, name, false);
}

constexpr ModuleFunction kGetSkillMarkdown{"getSkillMarkdown", "get_skill_markdown", 10,
                                           sync_function<get_skill_markdown, Log::No>};
constexpr ModuleFunction kListAvailableSkills{"listAvailableSkills", "list_available_skills", 25,
                                              sync_function<list_available_skills, Log::No>};
constexpr ModuleFunction kEnableSkillForSession{"enableSkillForSession", "enable_skill_for_session", 38,
                                                async_function<enable_skill_for_session, Log::No>};
constexpr ModuleFunction kDisableSkillForSession{"disableSkillForSession", "disable_skill_for_session", 42,
                                                 async_function<disable_skill_for_session, Log::No>};

const RegisterFunction<kGetSkillMarkdown> kGetSkillMarkdownExport;
const RegisterFunction<kListAvailableSkills> kListAvailableSkillsExport;
const RegisterFunction<kEnableSkillForSession> kEnableSkillForSessionExport;
const RegisterFunction<kDisableSkillForSession> kDisableSkillForSessionExport;

}  // namespace
}  // namespace libdrov::ffi
