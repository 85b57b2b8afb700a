// The status methods of `Session`: the synchronous rule, MCP-server and skill queries, the
// latency check, the model list and the two reloads.
#include <cstdint>
#include <utility>
#include <vector>

#include "ffi/model_option_js.h"
#include "ffi/session_frame.h"
#include "session/status_queries.h"

namespace libdrov::ffi {
namespace {

template <class T>
T value_or_raise(base::Result<T> result) {
  if (!result) raise(result.error().message);
  return std::move(*result);
}

Napi::Value get_rule_status(Napi::Env env, napi_callback_info info) {
  CallFrame frame = read_frame(env, info, 0);
  return Napi::Boolean::New(env, value_or_raise(unwrap_session(env, frame.self).rule_status()));
}

Napi::Value get_enabled_mcp_count(Napi::Env env, napi_callback_info info) {
  CallFrame frame = read_frame(env, info, 0);
  (void)unwrap_session(env, frame.self);  // the receiver must be a Session, though no session is read
  return Napi::Number::New(env, value_or_raise(session::enabled_mcp_server_count()));
}

Napi::Value get_enabled_skill_count(Napi::Env env, napi_callback_info info) {
  CallFrame frame = read_frame(env, info, 0);
  return Napi::Number::New(env, value_or_raise(unwrap_session(env, frame.self).enabled_skill_count()));
}

// ---- asynchronous ----

Napi::Value check_latency(Napi::Env env, napi_callback_info info) {
  return instance_async(
      env, info, 0, "Session.checkLatency",
      [](const session::LiveSession& live, CallFrame&) { return [live] { return live.check_latency(); }; },
      [](Napi::Env js, session::LatencyResult result) -> Napi::Value {
        Napi::Object object = Napi::Object::New(js);
        object.Set("latencyMs", Napi::Number::New(js, static_cast<std::uint32_t>(result.latency_ms)));
        object.Set("providerId", result.provider_id);
        object.Set("modelId", result.model_id);
        object.Set("modelName", result.model_name);
        return object;
      });
}

Napi::Value get_available_models(Napi::Env env, napi_callback_info info) {
  return instance_async(
      env, info, 0, "Session.getAvailableModels",
      [](const session::LiveSession& live, CallFrame&) { return [live] { return live.available_models(); }; },
      [](Napi::Env js, std::vector<session::ModelOption> options) -> Napi::Value {
        return js_array(js, options, [](Napi::Env element_env, const session::ModelOption& option) {
          return session::to_js(element_env, option);
        });
      });
}

Napi::Value reload_config(Napi::Env env, napi_callback_info info) {
  return instance_async(
      env, info, 0, "Session.reloadConfig",
      [](const session::LiveSession& live, CallFrame&) { return [live] { return live.reload_config(); }; },
      undefined_result);
}

Napi::Value reload_skills(Napi::Env env, napi_callback_info info) {
  return instance_async(
      env, info, 0, "Session.reloadSkills",
      [](const session::LiveSession& live, CallFrame&) { return [live] { return live.reload_skills(); }; },
      [](Napi::Env js, std::uint32_t count) -> Napi::Value { return Napi::Number::New(js, count); });
}

const RegisterSessionMethod kStatusMethods[] = {
    {"checkLatency", method<check_latency>},
    {"getAvailableModels", method<get_available_models>},
    {"getEnabledMcpCount", method<get_enabled_mcp_count>},
    {"getEnabledSkillCount", method<get_enabled_skill_count>},
    {"getRuleStatus", method<get_rule_status>},
    {"reloadConfig", method<reload_config>},
    {"reloadSkills", method<reload_skills>},
};

}  // namespace
}  // namespace libdrov::ffi
