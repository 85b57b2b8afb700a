// Failures at the JavaScript boundary: a Node-API status and a text. The JavaScript form is an
// Error whose `message` is the text and whose `code` is the status name; a JavaScript exception
// already pending is never replaced. Call only on the JavaScript thread.
#pragma once

#include <napi.h>

#include <string>
#include <string_view>

namespace libdrov::ffi {

struct NapiFailure {
  napi_status status = napi_generic_failure;
  std::string message;
};

// "InvalidArg", "StringExpected", "GenericFailure", ...; "Unknown" outside the known range.
std::string_view status_name(napi_status status);

// The Error object of a failure (a new one; see throw_failure for the pending-exception rule).
Napi::Value failure_to_js(Napi::Env env, const NapiFailure& failure);

// Throws the failure as a JavaScript exception: nothing more for PendingException; an exception
// Node-API already has pending is re-thrown unchanged; otherwise the failure's Error.
void throw_failure(Napi::Env env, const NapiFailure& failure);

// A failure thrown by the binding's own C++ code; the frames catch it and throw its JS form.
struct FailureException {
  NapiFailure failure;
};

[[noreturn]] inline void raise(napi_status status, std::string message) {
  throw FailureException{NapiFailure{status, std::move(message)}};
}
[[noreturn]] inline void raise(std::string message) { raise(napi_generic_failure, std::move(message)); }

}  // namespace libdrov::ffi
