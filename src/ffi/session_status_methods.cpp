// The status methods of `Session`: the synchronous rule, MCP-server and skill queries, the
// latency check, the model list and the two reloads.
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "ffi/session_frame.h"
#include "llm/agents/agent.h"
#include "session/execute/open_session.h"
#include "session/latency_check.h"
#include "session/model_options.h"
#include "session/skills_reload.h"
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
  SessionHandle& handle = unwrap_session(env, frame.self);
  return Napi::Boolean::New(env, value_or_raise(session::session_rule_status(handle.session_id)));
}

Napi::Value get_enabled_mcp_count(Napi::Env env, napi_callback_info info) {
  CallFrame frame = read_frame(env, info, 0);
  (void)unwrap_session(env, frame.self);  // the receiver must be a Session, though no session is read
  return Napi::Number::New(env, value_or_raise(session::enabled_mcp_server_count()));
}

Napi::Value get_enabled_skill_count(Napi::Env env, napi_callback_info info) {
  CallFrame frame = read_frame(env, info, 0);
  SessionHandle& handle = unwrap_session(env, frame.self);
  return Napi::Number::New(env, value_or_raise(session::enabled_skill_count(handle.session_id)));
}

// ---- asynchronous ----

Napi::Value check_latency(Napi::Env env, napi_callback_info info) {
  return instance_async(
      env, info, 0, "Session.checkLatency",
      [](SessionHandle& handle, CallFrame&) {
        return [id = handle.session_id] { return session::check_session_latency(id); };
      },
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
      [](SessionHandle& handle, CallFrame&) {
        return [agent = handle.agent]() -> base::Result<std::vector<session::ModelOption>> {
          auto guard = agent->mutex.lock();
          if (!agent->agent) return std::vector<session::ModelOption>{};
          return session::model_options(agent->agent->provider.entries);
        };
      },
      [](Napi::Env js, std::vector<session::ModelOption> options) -> Napi::Value {
        return js_array(js, options, [](Napi::Env element_env, const session::ModelOption& option) {
          Napi::Object object = Napi::Object::New(element_env);
          object.Set("provider", option.provider);
          object.Set("modelId", option.model_id);
          object.Set("model", option.model);
          return object;
        });
      });
}

Napi::Value reload_config(Napi::Env env, napi_callback_info info) {
  return instance_async(
      env, info, 0, "Session.reloadConfig",
      [](SessionHandle& handle, CallFrame&) {
        return [id = handle.session_id, agent = handle.agent]() -> base::Result<std::monostate> {
          if (auto reloaded = session::execute::reload_session_config(id, agent); !reloaded) {
            return std::unexpected(std::move(reloaded.error()));
          }
          return std::monostate{};
        };
      },
      undefined_result);
}

Napi::Value reload_skills(Napi::Env env, napi_callback_info info) {
  return instance_async(
      env, info, 0, "Session.reloadSkills",
      [](SessionHandle& handle, CallFrame&) {
        return [id = handle.session_id] { return session::reload_session_skills(id); };
      },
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
