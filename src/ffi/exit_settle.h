// A process that exits while turns run (a front end calling process.exit mid-answer) would tear
// down what those turns still use, the TLS library among it, under their feet. On the main
// thread's 'exit' event, before any of that, every turn is cancelled and the exit waits, for at
// most kExitSettle, until the runtime's threads have nothing left to run.
#pragma once

#include <napi.h>

#include <chrono>

namespace libdrov::ffi {

inline constexpr std::chrono::milliseconds kExitSettle{2000};

// Adds the 'exit' listener once per process, in the main thread's environment only (a worker
// thread's exit is not the process's).
void settle_turns_at_exit(Napi::Env env);

}  // namespace libdrov::ffi
