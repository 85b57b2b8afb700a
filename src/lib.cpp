// Module registration, once per Node.js environment (the main thread and each worker): defines
// every entry of the export list on `exports`, makes sure the shared runtime exists before any
// function can run, and registers the environment clean-up hook.
#include <napi.h>

#include <string>

#include "base/runtime/runtime.h"
#include "ffi/boundary.h"
#include "ffi/env_state.h"
#include "ffi/exports.h"

namespace {

Napi::Object init_module(Napi::Env env, Napi::Object exports) {
  libdrov::base::runtime::Runtime::shared();
  libdrov::ffi::register_env_state(env);
  for (const libdrov::ffi::ExportEntry& entry : libdrov::ffi::export_list()) {
    try {
      entry.init(env, exports);
    } catch (const libdrov::ffi::FailureException& e) {
      libdrov::ffi::throw_failure(env, e.failure);
      return exports;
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
