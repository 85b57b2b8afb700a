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

std::string_view describe_type(const Napi::Value& value) {
  switch (value.Type()) {
    case napi_undefined: return "undefined";
    case napi_null: return "null";
    case napi_boolean: return "a boolean";
    case napi_number: return "a number";
    case napi_string: return "a string";
    case napi_symbol: return "a symbol";
    case napi_object: return "an object";
    case napi_function: return "a function";
    case napi_external: return "an external value";
    case napi_bigint: return "a bigint";
  }
  return "an unknown value";
}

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

std::string read_string(const Napi::CallbackInfo& info, std::size_t index) {
  Napi::Value value = info[index];
  if (!value.IsString()) {
    raise(napi_string_expected, "Expected a string for argument " + std::to_string(index + 1) + ", got " +
                                    std::string(describe_type(value)));
  }
  return value.As<Napi::String>().Utf8Value();
}

}  // namespace libdrov::ffi
