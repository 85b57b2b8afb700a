// The status methods of `Session`: the synchronous rule, MCP-server and skill queries and the
// latency check.
#include <cstdint>
#include <utility>

#include "ffi/session_frame.h"
#include "session/latency_check.h"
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

const RegisterSessionMethod kStatusMethods[] = {
    {"checkLatency", method<check_latency>},
    {"getEnabledMcpCount", method<get_enabled_mcp_count>},
    {"getEnabledSkillCount", method<get_enabled_skill_count>},
    {"getRuleStatus", method<get_rule_status>},
};

}  // namespace
}  // namespace libdrov::ffi
