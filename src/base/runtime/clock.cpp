#include "base/runtime/clock.h"

#include <time.h>

#include <condition_variable>

namespace libdrov::base::runtime {
namespace {

class SteadyClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  // The steady clock counts CLOCK_MONOTONIC, whose coarse form shares its origin.
  Instant coarse_now() const override {
#ifdef CLOCK_MONOTONIC_COARSE
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) == 0) {
      return Instant(std::chrono::duration_cast<Duration>(std::chrono::seconds(ts.tv_sec) +
                                                          std::chrono::nanoseconds(ts.tv_nsec)));
    }
#endif
    return now();
  }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }

  bool sleep_until(Instant deadline, std::stop_token stop) override {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    // wait_until with a stop token returns early (false) when stop is requested.
    cv.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

std::uint64_t unix_time_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Clock& steady_clock() {
  // Leaked on purpose, as the runtime's pools are: a call left running on a pool may still read
  // the clock while the process exits.
  static SteadyClock* clock = new SteadyClock();
  return *clock;
}

Instant VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

WallTime VirtualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return WallTime{} + std::chrono::duration_cast<WallTime::duration>(now_.time_since_epoch());
}

bool VirtualClock::sleep_until(Instant deadline, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  std::lock_guard lock(mutex_);
  const Duration length = deadline > now_ ? deadline - now_ : Duration::zero();
  sleeps_.push_back(length);
  now_ += length;
  return true;
}

void VirtualClock::advance(Duration duration) {
  std::lock_guard lock(mutex_);
  now_ += duration;
}

std::vector<Duration> VirtualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace libdrov::base::runtime
