#include "ffi/event_sink.h"

#include <mutex>
#include <string>

#include "ffi/failure.h"
#include "session/event_type.h"

namespace libdrov::ffi {
namespace {

// Shared by the sink and the thread-safe function's finaliser, so whichever goes last frees it.
struct SinkControl {
  std::mutex mutex;
  napi_threadsafe_function tsfn = nullptr;  // guarded by mutex
  bool closed = false;                      // guarded by mutex; the function is gone
};

class NodeEventSink final : public session::EventSink {
 public:
  explicit NodeEventSink(std::shared_ptr<SinkControl> control) : control_(std::move(control)) {}

  ~NodeEventSink() override {
    std::lock_guard lock(control_->mutex);
    if (!control_->closed) napi_release_threadsafe_function(control_->tsfn, napi_tsfn_release);
  }

  void deliver(session::CoreEvent event, bool) override {
    std::lock_guard lock(control_->mutex);
    if (control_->closed) return;
    auto* data = new session::CoreEvent(std::move(event));
    if (napi_call_threadsafe_function(control_->tsfn, data, napi_tsfn_nonblocking) != napi_ok) delete data;
  }

 private:
  std::shared_ptr<SinkControl> control_;
};

void set_text(Napi::Object& object, const char* key, const std::optional<std::string>& value) {
  if (value) object.Set(key, Napi::String::New(object.Env(), *value));
}
void set_u32(Napi::Object& object, const char* key, const std::optional<std::uint32_t>& value) {
  if (value) object.Set(key, Napi::Number::New(object.Env(), static_cast<double>(*value)));
}
void set_bool(Napi::Object& object, const char* key, const std::optional<bool>& value) {
  if (value) object.Set(key, Napi::Boolean::New(object.Env(), *value));
}

void raise_uncaught(napi_env env, napi_value error) { napi_fatal_exception(env, error); }

void call_subscriber(napi_env env, napi_value callback, void*, void* data) {
  std::unique_ptr<session::CoreEvent> event(static_cast<session::CoreEvent*>(data));
  if (env == nullptr || callback == nullptr || event == nullptr) return;
  Napi::Env js(env);
  Napi::HandleScope scope(js);
  napi_value undefined = js.Undefined();
  napi_value result = nullptr;
  napi_status status = napi_ok;
  try {
    Napi::Object object = core_event_to_js(js, *event);
    napi_value args[] = {js.Null(), object};
    status = napi_call_function(env, undefined, callback, 2, args, &result);
  } catch (const Napi::Error& e) {
    if (js.IsExceptionPending()) js.GetAndClearPendingException();
    napi_value args[] = {e.Value()};
    status = napi_call_function(env, undefined, callback, 1, args, &result);
  } catch (...) {
    napi_value args[] = {failure_to_js(js, {napi_generic_failure, "Failed to convert event"})};
    status = napi_call_function(env, undefined, callback, 1, args, &result);
  }
  if (status == napi_ok) return;
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (pending) {
    napi_value exception = nullptr;
    napi_get_and_clear_last_exception(env, &exception);
    raise_uncaught(env, exception);
    return;
  }
  raise_uncaught(env, failure_to_js(js, {status, "Call JavaScript callback failed in threadsafe function"}));
}

void finalize_control(napi_env, void* data, void*) {
  auto* holder = static_cast<std::shared_ptr<SinkControl>*>(data);
  {
    std::lock_guard lock((*holder)->mutex);
    (*holder)->closed = true;
  }
  delete holder;
}

}  // namespace

Napi::Object core_event_to_js(Napi::Env env, const session::CoreEvent& event) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("protocolVersion", Napi::Number::New(env, event.protocol_version));
  object.Set("sessionId", Napi::String::New(env, event.session_id));
  object.Set("tsMs", Napi::Number::New(env, static_cast<double>(event.ts_ms)));
  object.Set("eventType",
             Napi::String::New(env, std::string(session::core_event_type_name(event.event_type))));
  if (event.seq) object.Set("seq", Napi::Number::New(env, static_cast<double>(*event.seq)));
  set_text(object, "text", event.text);
  set_text(object, "stage", event.stage);
  set_text(object, "toolOperation", event.tool_operation);
  set_text(object, "toolName", event.tool_name);
  set_text(object, "keyPath", event.key_path);
  set_text(object, "kind", event.kind);
  set_text(object, "argsSummary", event.args_summary);
  set_text(object, "inputSummary", event.input_summary);
  set_text(object, "responseSummary", event.response_summary);
  set_text(object, "outputSummary", event.output_summary);
  set_bool(object, "success", event.success);
  if (event.confirm) {
    Napi::Object confirm = Napi::Object::New(env);
    confirm.Set("requestId", Napi::String::New(env, event.confirm->request_id));
    confirm.Set("toolName", Napi::String::New(env, event.confirm->tool_name));
    confirm.Set("arguments", Napi::String::New(env, event.confirm->arguments));
    confirm.Set("kind", Napi::String::New(env, event.confirm->kind));
    confirm.Set("keyPath", Napi::String::New(env, event.confirm->key_path));
    object.Set("confirm", confirm);
  }
  set_text(object, "errorMessage", event.error_message);
  set_u32(object, "inputTokens", event.input_tokens);
  set_u32(object, "inputCachedTokens", event.input_cached_tokens);
  set_u32(object, "outputTokens", event.output_tokens);
  set_u32(object, "outputThinkingTokens", event.output_thinking_tokens);
  set_u32(object, "cacheCreationInputTokens", event.cache_creation_input_tokens);
  set_bool(object, "tokenEstimated", event.token_estimated);
  set_bool(object, "inputEstimated", event.input_estimated);
  set_u32(object, "sessionInputTokens", event.session_input_tokens);
  set_u32(object, "sessionInputCachedTokens", event.session_input_cached_tokens);
  set_u32(object, "sessionOutputTokens", event.session_output_tokens);
  set_u32(object, "sessionOutputThinkingTokens", event.session_output_thinking_tokens);
  set_u32(object, "sessionCacheCreationInputTokens", event.session_cache_creation_input_tokens);
  return object;
}

std::shared_ptr<session::EventSink> make_node_event_sink(Napi::Env env, Napi::Value callback) {
  if (!callback.IsFunction()) raise(napi_function_expected, "");
  auto control = std::make_shared<SinkControl>();
  auto* holder = new std::shared_ptr<SinkControl>(control);
  napi_value name = Napi::String::New(env, "drovane.session.events");
  napi_threadsafe_function tsfn = nullptr;
  const napi_status status = napi_create_threadsafe_function(
      env, callback, nullptr, name, 0, 1, holder, finalize_control, nullptr, call_subscriber, &tsfn);
  if (status != napi_ok) {
    delete holder;
    raise(status, "");
  }
  control->tsfn = tsfn;
  return std::make_shared<NodeEventSink>(std::move(control));
}

}  // namespace libdrov::ffi
