// The frame shared by the methods of `Session`: reading `this` and the arguments, the guarded
// synchronous frame, keeping `this` alive while an asynchronous method runs, and the registry
// through which each file adds its methods to the class.
#pragma once

#include <napi.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ffi/async_frame.h"
#include "ffi/boundary.h"
#include "ffi/failure.h"
#include "ffi/js_values.h"
#include "ffi/session_class.h"

namespace libdrov::ffi {

// A synchronous method: every failure becomes a pending JavaScript exception.
template <Napi::Value (*Body)(Napi::Env, napi_callback_info)>
napi_value method(napi_env env, napi_callback_info info) {
  Napi::Env js(env);
  Napi::Value result = guarded(js, [&] { return Body(js, info); });
  return js.IsExceptionPending() ? nullptr : static_cast<napi_value>(result);
}

// Keeps `this` alive while an asynchronous method's task runs.
std::shared_ptr<napi_ref> reference_this(Napi::Env env, napi_value self, const char* failure);
std::function<void(Napi::Env)> release_reference(std::shared_ptr<napi_ref> ref);

// The result converter of a method whose task gives base::Result<void>.
inline constexpr auto undefined_result = [](Napi::Env env) -> Napi::Value { return env.Undefined(); };

// The frame of an asynchronous instance method: `this` stays referenced until the Promise settles
// (released at once when unwrapping or reading the arguments fails), and `prepare(session, frame)`
// reads the arguments and returns the task's body, which works on its own copy of the session.
template <class Prepare, class Convert>
Napi::Value instance_async(Napi::Env env, napi_callback_info info, std::size_t argc, const char* name,
                           Prepare prepare, Convert convert) {
  CallFrame frame = read_frame(env, info, argc);
  auto release = release_reference(reference_this(env, frame.self, "failed to create napi ref"));
  try {
    const session::LiveSession& live = unwrap_session(env, frame.self);
    auto body = prepare(live, frame);
    return start_async(env, name, std::move(body), std::move(convert), release);
  } catch (...) {
    release(env);
    throw;
  }
}

// A method of the class, defined by the file that implements it from a static initialiser; the
// class is defined after all of them have run, so the list needs no lock.
struct SessionMethod {
  const char* name;
  napi_callback callback;
  bool is_static;
};

// Every registered method, sorted by name.
std::vector<SessionMethod> session_methods();

struct RegisterSessionMethod {
  RegisterSessionMethod(const char* name, napi_callback callback, bool is_static = false);
};

}  // namespace libdrov::ffi
