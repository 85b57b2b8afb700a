// Building the plain JavaScript records the module functions return, one property at a time in
// the order they are set; an optional value that is absent leaves its property out (never null).
// Creation failures are raised with Node-API's status. JavaScript thread only.
#pragma once

#include <napi.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ffi/failure.h"

namespace libdrov::ffi {

class JsObject {
 public:
  explicit JsObject(Napi::Env env) : env_(env), object_(Napi::Object::New(env)) {}

  JsObject& text(const char* key, const std::string& value) {
    return set(key, Napi::String::New(env_, value));
  }
  JsObject& text(const char* key, const std::optional<std::string>& value) {
    return value ? text(key, *value) : *this;
  }
  JsObject& int64(const char* key, std::int64_t value) {
    napi_value number = nullptr;
    if (napi_status s = napi_create_int64(env_, value, &number); s != napi_ok)
      raise(s, "Failed to create a number");
    return set(key, number);
  }
  JsObject& int64(const char* key, const std::optional<std::int64_t>& value) {
    return value ? int64(key, *value) : *this;
  }
  JsObject& uint32(const char* key, std::uint32_t value) {
    napi_value number = nullptr;
    if (napi_status s = napi_create_uint32(env_, value, &number); s != napi_ok)
      raise(s, "Failed to create a number");
    return set(key, number);
  }
  JsObject& boolean(const char* key, bool value) { return set(key, Napi::Boolean::New(env_, value)); }
  JsObject& boolean(const char* key, const std::optional<bool>& value) {
    return value ? boolean(key, *value) : *this;
  }
  JsObject& set(const char* key, napi_value value) {
    if (napi_status s = napi_set_named_property(env_, object_, key, value); s != napi_ok) {
      raise(s, std::string("Failed to set property `") + key + "`");
    }
    return *this;
  }

  Napi::Object value() const { return object_; }

 private:
  Napi::Env env_;
  Napi::Object object_;
};

}  // namespace libdrov::ffi
