// The methods of `Session` that work on the session's conversation and model: `getHistory`
// copies the history out for display, `setModel` switches the provider and model, `compact`
// summarises the history on request.
#include <napi.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ffi/session_class.h"
#include "ffi/session_frame.h"

namespace libdrov::ffi {
namespace {

using session::history::ExportedMessage;
using session::history::ExportedToolCall;

Napi::Object tool_call_object(Napi::Env env, const ExportedToolCall& call) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("id", call.id);
  object.Set("name", call.name);
  object.Set("argumentsJson", call.arguments_json);
  return object;
}

Napi::Object message_object(Napi::Env env, const ExportedMessage& message) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("role", message.role);
  object.Set("content", message.content);
  if (message.reasoning_content) object.Set("reasoningContent", *message.reasoning_content);
  if (message.tool_calls) object.Set("toolCalls", js_array(env, *message.tool_calls, tool_call_object));
  if (message.tool_call_id) object.Set("toolCallId", *message.tool_call_id);
  return object;
}

Napi::Value history_array(Napi::Env env, std::vector<ExportedMessage> history) {
  return js_array(env, history, message_object);
}

Napi::Value get_history(Napi::Env env, napi_callback_info info) {
  return instance_async(
      env, info, 0, "Session.getHistory",
      [](const session::LiveSession& live, CallFrame&) { return [live] { return live.history(); }; },
      history_array);
}

Napi::Value set_model(Napi::Env env, napi_callback_info info) {
  return instance_async(
      env, info, 2, "Session.setModel",
      [&](const session::LiveSession& live, CallFrame& frame) {
        std::string provider_id = string_arg(env, frame.args[0], 0);
        std::string model_name = string_arg(env, frame.args[1], 1);
        return [live, provider_id = std::move(provider_id), model_name = std::move(model_name)] {
          return live.set_model(provider_id, model_name);
        };
      },
      undefined_result);
}

Napi::Value compact_result(Napi::Env env, session::ManualCompaction result) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("changed", Napi::Boolean::New(env, result.changed));
  object.Set("beforeTokens", Napi::Number::New(env, result.before_tokens));
  object.Set("afterTokens", Napi::Number::New(env, result.after_tokens));
  if (result.backup_path) object.Set("backupPath", *result.backup_path);
  return object;
}

Napi::Value compact(Napi::Env env, napi_callback_info info) {
  return instance_async(
      env, info, 1, "Session.compact",
      [&](const session::LiveSession& live, CallFrame& frame) {
        return [live, instructions = optional_string_arg(env, frame.args[0], 0)]() mutable {
          return live.compact(std::move(instructions));
        };
      },
      compact_result);
}

const RegisterSessionMethod kModelMethods[] = {
    {"compact", method<compact>},
    {"getHistory", method<get_history>},
    {"setModel", method<set_model>},
};

}  // namespace
}  // namespace libdrov::ffi
