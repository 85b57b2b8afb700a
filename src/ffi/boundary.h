// The edge between Node and the core: no C++ exception crosses it. A failure becomes a JavaScript
// Error whose message is the failure text and whose `code` is the Node-API status name.
#pragma once

#include <napi.h>

#include <exception>
#include <string>
#include <utility>

namespace libdrov::ffi {

inline constexpr const char* kGenericFailure = "GenericFailure";

Napi::Error make_error(Napi::Env env, const std::string& message, const char* code = kGenericFailure);

// Runs `body` and turns anything it throws into a pending JavaScript exception; returns undefined
// in that case. Must be called on the JavaScript thread.
template <typename Body>
Napi::Value guarded(Napi::Env env, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const Napi::Error& e) {
    e.ThrowAsJavaScriptException();
  } catch (const std::exception& e) {
    make_error(env, e.what()).ThrowAsJavaScriptException();
  } catch (...) {
    make_error(env, "Panic in native function").ThrowAsJavaScriptException();
  }
  return env.Undefined();
}

}  // namespace libdrov::ffi
