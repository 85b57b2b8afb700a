#include "ffi/failure.h"

#include <array>

namespace libdrov::ffi {
namespace {

constexpr std::array<std::string_view, 23> kStatusNames = {
    "Ok",
    "InvalidArg",
    "ObjectExpected",
    "StringExpected",
    "NameExpected",
    "FunctionExpected",
    "NumberExpected",
    "BooleanExpected",
    "ArrayExpected",
    "GenericFailure",
    "PendingException",
    "Cancelled",
    "EscapeCalledTwice",
    "HandleScopeMismatch",
    "CallbackScopeMismatch",
    "QueueFull",
    "Closing",
    "BigintExpected",
    "DateExpected",
    "ArrayBufferExpected",
    "DetachableArraybufferExpected",
    "WouldDeadlock",
    "NoExternalBuffersAllowed",
};

}  // namespace

std::string_view status_name(napi_status status) {
  const auto index = static_cast<std::size_t>(status);
  return index < kStatusNames.size() ? kStatusNames[index] : "Unknown";
}

Napi::Value failure_to_js(Napi::Env env, const NapiFailure& failure) {
  Napi::Error error = Napi::Error::New(env, failure.message);
  error.Set("code", Napi::String::New(env, std::string(status_name(failure.status))));
  return error.Value();
}

void throw_failure(Napi::Env env, const NapiFailure& failure) {
  if (failure.status == napi_pending_exception) return;
  if (env.IsExceptionPending()) {
    Napi::Error pending = env.GetAndClearPendingException();
    napi_throw(env, pending.Value());
    return;
  }
  napi_throw(env, failure_to_js(env, failure));
}

}  // namespace libdrov::ffi
