// Module registration: defines every entry of the export list on the module's exports.
#include <napi.h>

#include "ffi/boundary.h"
#include "ffi/exports.h"

#include <string>

namespace {

Napi::Object init_module(Napi::Env env, Napi::Object exports) {
  for (const libdrov::ffi::ExportEntry& entry : libdrov::ffi::export_list()) {
    try {
      entry.init(env, exports);
    } catch (const std::exception& e) {
      libdrov::ffi::make_error(env, std::string("Failed to register ") + entry.name + ": " + e.what())
          .ThrowAsJavaScriptException();
      return exports;
    }
  }
  return exports;
}

}  // namespace

NODE_API_MODULE(drovane, init_module)
