// The edge between Node and the core: no C++ exception crosses it. The synchronous frame turns a
// failure into a thrown JavaScript Error (failure.h); the asynchronous frame (async_frame.h)
// settles a Promise instead.
#pragma once

#include <napi.h>

#include <exception>
#include <string>
#include <utility>

#include "ffi/failure.h"

namespace libdrov::ffi {

inline constexpr const char* kGenericFailure = "GenericFailure";

Napi::Error make_error(Napi::Env env, const std::string& message, const char* code = kGenericFailure);

// Runs `body` on the JavaScript thread and turns anything it throws into a pending JavaScript
// exception; returns undefined in that case.
template <typename Body>
Napi::Value guarded(Napi::Env env, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const FailureException& e) {
    throw_failure(env, e.failure);
  } catch (const Napi::Error& e) {
    e.ThrowAsJavaScriptException();
  } catch (const std::exception& e) {
    throw_failure(env, {napi_generic_failure, e.what()});
  } catch (...) {
    throw_failure(env, {napi_generic_failure, "Panic in native function"});
  }
  return env.Undefined();
}

}  // namespace libdrov::ffi
