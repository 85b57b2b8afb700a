// The status methods of `Session`: the synchronous rule, MCP-server and skill queries.
#include <cstdint>
#include <utility>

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

const RegisterSessionMethod kStatusMethods[] = {
    {"getEnabledMcpCount", method<get_enabled_mcp_count>},
    {"getEnabledSkillCount", method<get_enabled_skill_count>},
    {"getRuleStatus", method<get_rule_status>},
};

}  // namespace
}  // namespace libdrov::ffi
