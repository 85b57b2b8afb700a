// The time seam of waits that tests must not spend real time on (retry back-off, rate-limit
// waits, throttles) and of the times a call measures or stamps. Production code takes a Clock&
// and uses steady_clock(); tests pass a VirtualClock. Every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <vector>

namespace libdrov::base::runtime {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  // now() as the system last ticked: it may lag by a few milliseconds, and is several times
  // cheaper to read. For throttles of a high-rate path whose interval is far longer than a tick.
  virtual Instant coarse_now() const { return now(); }
  // The calendar time, for timestamps people read; durations are measured with now().
  virtual WallTime wall_now() const = 0;
  // Returns true once `deadline` is reached, false as soon as `stop` is requested.
  virtual bool sleep_until(Instant deadline, std::stop_token stop) = 0;
  bool sleep_for(Duration duration, std::stop_token stop) { return sleep_until(now() + duration, stop); }
};

// Milliseconds since the Unix epoch by the system's calendar clock, for stamps that are stored or
// sent; 0 when the clock reads before 1970.
std::uint64_t unix_time_ms();

// The process's monotonic clock and the system's calendar clock; sleeps wake early on a stop
// request.
Clock& steady_clock();

// A clock that only moves when it is slept on or advanced: a sleep jumps to its deadline at
// once (unless stop was already requested) and is recorded, so back-off schedules can be read.
// Its calendar time starts at the Unix epoch and moves with it.
class VirtualClock final : public Clock {
 public:
  Instant now() const override;
  WallTime wall_now() const override;
  bool sleep_until(Instant deadline, std::stop_token stop) override;
  void advance(Duration duration);
  // The length of every sleep so far, in order.
  std::vector<Duration> sleeps() const;

 private:
  mutable std::mutex mutex_;
  Instant now_{};                 // guarded by mutex_
  std::vector<Duration> sleeps_;  // guarded by mutex_
};

}  // namespace libdrov::base::runtime
