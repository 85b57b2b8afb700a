// The `Session` class: its factory, the method frames and the main-road methods.
#include "ffi/session_class.h"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "ffi/async_frame.h"
#include "ffi/boundary.h"
#include "ffi/env_state.h"
#include "ffi/event_sink.h"
#include "ffi/exports.h"
#include "ffi/session_frame.h"
#include "session/store/revisions.h"

namespace libdrov::ffi {
namespace {

// Marks objects made by `open`, so a receiver wrapped by anything else is refused.
constexpr napi_type_tag kSessionTag = {0x6a1f0c2e9d4b4e7aULL, 0x93c5d1b27e804f16ULL};
constexpr const char* kUnwrapFailed =
    "Failed to unwrap exclusive reference of `Session` type from napi value";

// ---- static methods ----

void finalize_session(napi_env, void* data, void*) {
  std::unique_ptr<session::LiveSession> live(static_cast<session::LiveSession*>(data));
  // Only this object could answer its confirmations. It is collected only when no request of it
  // runs, unless its environment ended (a worker terminated) while one did: that request would
  // otherwise wait for ever, holding the session's agent.
  try {
    live->close_confirmations();
  } catch (...) {
    // The object goes all the same.
  }
}

Napi::Value open(Napi::Env env, napi_callback_info info) {
  CallFrame frame = read_frame(env, info, 1);
  std::string id = string_arg(env, frame.args[0], 0);
  auto ctor = reference_this(env, frame.self, "Failed to create reference for `this` in async class factory");
  return start_async(
      env, "Session.open",
      [id = std::move(id)] { return session::LiveSession::open(session::SessionManager::shared(), id); },
      [ctor](Napi::Env js, session::LiveSession opened) -> Napi::Value {
        napi_value constructor = nullptr;
        if (napi_status s = napi_get_reference_value(js, *ctor, &constructor); s != napi_ok || !constructor) {
          raise(s == napi_ok ? napi_generic_failure : s,
                "Failed to get reference value for `this` in async class factory");
        }
        EnvState* state = env_state(js);
        if (state != nullptr) state->constructing_session = true;
        napi_value instance = nullptr;
        const napi_status made = napi_new_instance(js, constructor, 0, nullptr, &instance);
        if (state != nullptr) state->constructing_session = false;
        if (made != napi_ok) raise(made, "Failed to create instance of class `open`");
        auto* live = new session::LiveSession(std::move(opened));
        if (napi_status s = napi_wrap(js, instance, live, finalize_session, nullptr, nullptr); s != napi_ok) {
          delete live;
          raise(s, "Failed to initialize class `open`");
        }
        napi_type_tag_object(js, instance, &kSessionTag);
        return Napi::Value(js, instance);
      },
      release_reference(ctor));
}

Napi::Value get_sessions(Napi::Env env, napi_callback_info) {
  auto ids = session::LiveSession::list(session::SessionManager::shared());
  if (!ids) raise(ids.error().message);
  return js_array(env, *ids, [](Napi::Env js, const std::string& id) { return Napi::String::New(js, id); });
}

Napi::Value get_saved_sessions(Napi::Env env, napi_callback_info) {
  auto saved = session::store::list_saved_sessions();
  if (!saved) raise("Failed to list saved sessions: " + saved.error().message);
  return js_array(env, *saved, [](Napi::Env js, const auto& s) {
    Napi::Object object = Napi::Object::New(js);
    object.Set("sessionId", s.session_id);
    object.Set("createdAtMs", Napi::Number::New(js, static_cast<double>(s.created_at_ms)));
    object.Set("updatedAtMs", Napi::Number::New(js, static_cast<double>(s.updated_at_ms)));
    object.Set("messageCount",
               Napi::Number::New(js, static_cast<double>(static_cast<std::uint32_t>(s.message_count))));
    if (s.title) object.Set("title", *s.title);
    return object;
  });
}

// ---- subscription ----

Napi::Value subscribe(Napi::Env env, napi_callback_info info) {
  CallFrame frame = read_frame(env, info, 1);
  const session::LiveSession& live = unwrap_session(env, frame.self);
  if (auto stored = live.subscribe(make_node_event_sink(env, Napi::Value(env, frame.args[0]))); !stored) {
    raise(stored.error().message);
  }
  return env.Undefined();
}

Napi::Value unsubscribe(Napi::Env env, napi_callback_info info) {
  CallFrame frame = read_frame(env, info, 0);
  unwrap_session(env, frame.self).unsubscribe();
  return env.Undefined();
}

// ---- requests ----

Napi::Value execute(Napi::Env env, napi_callback_info info) {
  return instance_async(
      env, info, 1, "Session.execute",
      [&](const session::LiveSession& live, CallFrame& frame) {
        return [live, text = string_arg(env, frame.args[0], 0)] { return live.execute(text); };
      },
      [](Napi::Env js, llm::agents::TurnResult result) -> Napi::Value {
        Napi::Object object = Napi::Object::New(js);
        object.Set("content", result.content);
        object.Set("toolsUsed", result.tools_used);
        return object;
      });
}

std::string decision_field(Napi::Env env, Napi::Value argument, const char* key) {
  const std::string where = std::string(" on CoreConfirmDecision.") + key;
  napi_value value = nullptr;
  if (napi_status s = napi_get_named_property(env, argument, key, &value); s != napi_ok) {
    raise(s, std::string("Failed to get property with field `") + key + "`" + where);
  }
  Napi::Value v(env, value);
  if (v.IsUndefined()) raise(napi_invalid_arg, std::string("Missing field `") + key + "`");
  if (!v.IsString()) raise(napi_string_expected, "Expected a string" + where);
  return v.As<Napi::String>().Utf8Value();
}

Napi::Value confirm_tool(Napi::Env env, napi_callback_info info) {
  return instance_async(
      env, info, 1, "Session.confirmTool",
      [&](const session::LiveSession& live, CallFrame& frame) {
        Napi::Value argument(env, frame.args[0]);
        std::string request_id = decision_field(env, argument, "requestId");
        std::string decision = decision_field(env, argument, "decision");
        return [live, request_id = std::move(request_id), decision = std::move(decision)]() mutable {
          return live.confirm_tool(request_id, std::move(decision));
        };
      },
      undefined_result);
}

Napi::Value cancel(Napi::Env env, napi_callback_info info) {
  return instance_async(
      env, info, 0, "Session.cancel",
      [](const session::LiveSession& live, CallFrame&) {
        return [live]() -> base::Result<void> {
          (void)live.cancel();
          return {};
        };
      },
      undefined_result);
}

Napi::Value clear_history(Napi::Env env, napi_callback_info info) {
  return instance_async(
      env, info, 0, "Session.clearHistory",
      [](const session::LiveSession& live, CallFrame&) { return [live] { return live.clear_history(); }; },
      undefined_result);
}

// ---- modes ----

template <class Mode>
Napi::Value mode_text(Napi::Env env, napi_callback_info info,
                      base::Result<Mode> (session::LiveSession::*read)() const,
                      std::string_view (*text)(Mode)) {
  CallFrame frame = read_frame(env, info, 0);
  auto mode = (unwrap_session(env, frame.self).*read)();
  if (!mode) raise(mode.error().message);
  return Napi::String::New(env, std::string(text(*mode)));
}

Napi::Value get_agent_mode(Napi::Env env, napi_callback_info info) {
  return mode_text(env, info, &session::LiveSession::agent_mode, session::agent_mode_text);
}

Napi::Value get_approval_mode(Napi::Env env, napi_callback_info info) {
  return mode_text(env, info, &session::LiveSession::approval_mode, session::approval_mode_text);
}

// A setter's frame: one string argument handed to `set` on the worker.
Napi::Value set_mode(Napi::Env env, napi_callback_info info, const char* name,
                     base::Result<void> (session::LiveSession::*set)(std::string_view) const) {
  return instance_async(
      env, info, 1, name,
      [&](const session::LiveSession& live, CallFrame& frame) {
        return [live, set, text = string_arg(env, frame.args[0], 0)] { return (live.*set)(text); };
      },
      undefined_result);
}

Napi::Value set_agent_mode(Napi::Env env, napi_callback_info info) {
  return set_mode(env, info, "Session.setAgentMode", &session::LiveSession::set_agent_mode);
}

Napi::Value set_approval_mode(Napi::Env env, napi_callback_info info) {
  return set_mode(env, info, "Session.setApprovalMode", &session::LiveSession::set_approval_mode);
}

// ---- the class ----

napi_value construct(napi_env env, napi_callback_info info) {
  EnvState* state = env_state(env);
  if (state == nullptr || !state->constructing_session) {
    napi_throw_error(env, nullptr, "Class contains no `constructor`, can not new it!");
    return nullptr;
  }
  napi_value self = nullptr;
  napi_get_cb_info(env, info, nullptr, nullptr, &self, nullptr);
  return self;
}

constexpr auto kInstance =
    static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);

napi_property_descriptor method_descriptor(const char* name, napi_callback cb,
                                           napi_property_attributes attributes) {
  return napi_property_descriptor{name, nullptr, cb, nullptr, nullptr, nullptr, attributes, nullptr};
}

void define_session_class(Napi::Env env, Napi::Object exports) {
  // Alphabetical, as the front end lists them.
  std::vector<napi_property_descriptor> statics;
  std::vector<napi_property_descriptor> instance;
  for (const SessionMethod& m : session_methods()) {
    if (m.is_static) {
      statics.push_back(method_descriptor(m.name, m.callback, napi_static));
    } else {
      instance.push_back(method_descriptor(m.name, m.callback, kInstance));
    }
  }
  napi_value cls = nullptr;
  if (napi_status s = napi_define_class(env, "Session", NAPI_AUTO_LENGTH, construct, nullptr, statics.size(),
                                        statics.data(), &cls);
      s != napi_ok) {
    raise(s, "Failed to define class `Session`");
  }
  // Defined on the prototype as plain functions, so a foreign receiver reaches the method and is
  // refused with the binding's own failure rather than the engine's receiver check.
  Napi::Object prototype = Napi::Value(env, cls).As<Napi::Object>().Get("prototype").As<Napi::Object>();
  if (napi_status s = napi_define_properties(env, prototype, instance.size(), instance.data());
      s != napi_ok) {
    raise(s, "Failed to define class `Session`");
  }
  if (EnvState* state = env_state(env)) napi_create_reference(env, cls, 1, &state->session_class);
  exports.Set("Session", Napi::Value(env, cls));
}

const RegisterExport kSessionClass("Session", &define_session_class, ExportRank::kSession);

const RegisterSessionMethod kMethods[] = {
    {"getSavedSessions", method<get_saved_sessions>, true},
    {"getSessions", method<get_sessions>, true},
    {"open", method<open>, true},
    {"cancel", method<cancel>},
    {"clearHistory", method<clear_history>},
    {"confirmTool", method<confirm_tool>},
    {"execute", method<execute>},
    {"getAgentMode", method<get_agent_mode>},
    {"getApprovalMode", method<get_approval_mode>},
    {"setAgentMode", method<set_agent_mode>},
    {"setApprovalMode", method<set_approval_mode>},
    {"subscribe", method<subscribe>},
    {"unsubscribe", method<unsubscribe>},
};

}  // namespace

const session::LiveSession& unwrap_session(Napi::Env env, napi_value self) {
  bool tagged = false;
  if (self == nullptr || napi_check_object_type_tag(env, self, &kSessionTag, &tagged) != napi_ok || !tagged) {
    raise(napi_invalid_arg, kUnwrapFailed);
  }
  void* data = nullptr;
  if (napi_status s = napi_unwrap(env, self, &data); s != napi_ok || data == nullptr) {
    raise(s == napi_ok ? napi_invalid_arg : s, kUnwrapFailed);
  }
  return *static_cast<const session::LiveSession*>(data);
}

}  // namespace libdrov::ffi
