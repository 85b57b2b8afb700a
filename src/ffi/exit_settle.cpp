#include "ffi/exit_settle.h"

#include <atomic>

#include "base/runtime/runtime.h"
#include "session/live_session.h"
#include "session/manager.h"

// The loop of the main thread; each worker thread's environment has a loop of its own.
extern "C" struct uv_loop_s* uv_default_loop(void);

namespace libdrov::ffi {
namespace {

Napi::Value settle(const Napi::CallbackInfo& info) {
  try {
    session::cancel_every_turn(session::SessionManager::shared());
    const auto deadline = std::chrono::steady_clock::now() + kExitSettle;
    base::runtime::Runtime& runtime = base::runtime::Runtime::shared();
    (void)runtime.workers().wait_idle(deadline);
    (void)runtime.blocking().wait_idle(deadline);
  } catch (...) {
    // The exit goes on.
  }
  return info.Env().Undefined();
}

bool is_main_thread(napi_env env) {
  uv_loop_s* loop = nullptr;
  return napi_get_uv_event_loop(env, &loop) == napi_ok && loop == uv_default_loop();
}

}  // namespace

void settle_turns_at_exit(Napi::Env env) {
  static std::atomic<bool> added{false};
  if (!is_main_thread(env) || added.exchange(true)) return;
  Napi::Object process = env.Global().Get("process").As<Napi::Object>();
  Napi::Function once = process.Get("once").As<Napi::Function>();
  once.Call(process, {Napi::String::New(env, "exit"), Napi::Function::New(env, settle, "drovaneSettle")});
}

}  // namespace libdrov::ffi
