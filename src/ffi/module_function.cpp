#include "ffi/module_function.h"

#include <cstring>
#include <string>

namespace libdrov::ffi {

void define_module_function(Napi::Env env, Napi::Object exports, const ModuleFunction& function) {
  napi_value created = nullptr;
  if (napi_status s = napi_create_function(env, function.js_name, std::strlen(function.js_name),
                                           function.callback, nullptr, &created);
      s != napi_ok) {
    raise(s, "Failed to register function `" + std::string(function.native_name) + "`");
  }
  exports.Set(function.js_name, Napi::Value(env, created));
}

}  // namespace libdrov::ffi
