// A mutex that remembers when a holder left by an exception (the guard was destroyed during
// unwinding) and is then "poisoned": lock_recovering still takes it, logs a warning on every
// later acquisition and hands over the guarded state as it is. Thread-safe; never throws.
#pragma once

#include <atomic>
#include <mutex>

namespace libdrov::llm::tools {

class RecoveringMutex {
 public:
  RecoveringMutex() = default;
  RecoveringMutex(const RecoveringMutex&) = delete;
  RecoveringMutex& operator=(const RecoveringMutex&) = delete;

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  friend class RecoveringGuard;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// Holds the lock until destroyed; destroyed by an exception in flight, it poisons the mutex.
// Taking a poisoned mutex logs the warning of lock_recovering.
class RecoveringGuard {
 public:
  explicit RecoveringGuard(RecoveringMutex& mutex);
  ~RecoveringGuard();
  RecoveringGuard(const RecoveringGuard&) = delete;
  RecoveringGuard& operator=(const RecoveringGuard&) = delete;

 private:
  RecoveringMutex& mutex_;
  int exceptions_at_entry_;
};

// Locks `mutex`; when it is poisoned, logs "Mutex was poisoned – recovering: {}" (target
// libdrov::llm::tools::builtin::core_tool_base) and goes on. The poison mark stays.
[[nodiscard]] RecoveringGuard lock_recovering(RecoveringMutex& mutex);

}  // namespace libdrov::llm::tools
