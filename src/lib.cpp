// Module registration, once per Node.js environment (the main thread and each worker): defines
// every entry of the export list on `exports`, makes sure the shared runtime exists before any
// function can run, registers the environment clean-up hook, and (in the main thread) the wait
// for running turns when the process exits.
#include <napi.h>

#include <string>

#include "base/runtime/runtime.h"
#include "ffi/boundary.h"
#include "ffi/env_state.h"
#include "ffi/exit_settle.h"
#include "ffi/exports.h"

namespace {

Napi::Object init_module(Napi::Env env, Napi::Object exports) {
  libdrov::base::runtime::Runtime::shared();
  libdrov::ffi::register_env_state(env);
  try {
    libdrov::ffi::settle_turns_at_exit(env);
  } catch (const Napi::Error&) {
    // Without `process.once` the addon still loads; an exit mid-turn is then as it was.
    if (env.IsExceptionPending()) env.GetAndClearPendingException();
  }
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
