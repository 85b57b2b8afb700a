// The process-wide task runtime: a worker pool for work started from JavaScript (turns, module
// functions) and a blocking pool for tool calls, file and database work. Both are elastic, so a
// task that blocks (a turn waiting on a tool) never starves another. The shared runtime is made
// on first use and never destroyed, so process exit never waits for a tool that still runs;
// the binding cancels running turns at exit and waits a bounded time for the pools to be idle
// (ffi/exit_settle.h).
#pragma once

#include <cstddef>
#include <type_traits>

#include "base/runtime/future.h"
#include "base/runtime/thread_pool.h"

namespace libdrov::base::runtime {

class Runtime {
 public:
  Runtime(std::size_t worker_threads, std::size_t max_blocking_threads);

  static Runtime& shared();

  ThreadPool& workers() { return workers_; }
  ThreadPool& blocking() { return blocking_; }

  // Runs `fn` on the worker pool; the future carries its value or the JoinError of a throw.
  template <class F>
  auto spawn(F fn) {
    auto [body, future] = package_task(std::move(fn));
    workers_.post(std::move(body));
    return std::move(future);
  }

  // Runs `fn` on the blocking pool.
  template <class F>
  auto spawn_blocking(F fn) {
    auto [body, future] = package_task(std::move(fn));
    blocking_.post(std::move(body));
    return std::move(future);
  }

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace libdrov::base::runtime
