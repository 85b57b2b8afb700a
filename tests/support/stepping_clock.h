// A clock that moves one step forward each time it is read, so that what a call measures between
// two readings is known exactly. Its calendar time starts at the Unix epoch and reads the same
// instant without moving it. Sleeps jump to their deadline.
#pragma once

#include <mutex>
#include <stop_token>

#include "base/runtime/clock.h"

namespace libdrov::testing {

class SteppingClock final : public base::runtime::Clock {
 public:
  explicit SteppingClock(base::runtime::Duration step) : step_(step) {}

  base::runtime::Instant now() const override {
    std::lock_guard lock(mutex_);
    now_ += step_;
    return now_;
  }
  base::runtime::WallTime wall_now() const override {
    std::lock_guard lock(mutex_);
    return base::runtime::WallTime{} +
           std::chrono::duration_cast<base::runtime::WallTime::duration>(now_.time_since_epoch());
  }
  bool sleep_until(base::runtime::Instant deadline, std::stop_token stop) override {
    if (stop.stop_requested()) return false;
    std::lock_guard lock(mutex_);
    if (deadline > now_) now_ = deadline;
    return true;
  }

 private:
  const base::runtime::Duration step_;
  mutable std::mutex mutex_;
  mutable base::runtime::Instant now_{};  // guarded by mutex_
};

}  // namespace libdrov::testing
