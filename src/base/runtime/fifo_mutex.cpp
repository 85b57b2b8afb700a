/*
 * Callers draw numbered tickets, and the lock belongs to the ticket equal to serving_, which each
 * release advances.
 */
#include "base/runtime/fifo_mutex.h"

#include <algorithm>

namespace libdrov::base::runtime {

std::optional<FifoMutex::Guard> FifoMutex::lock(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  if (turn_cv_.wait(lock, stop, [&] { return serving_ == ticket; })) return Guard(this);
  // Give the place up: unlock() skips this ticket when its turn comes.
  abandoned_.push_back(ticket);
  return std::nullopt;
}

std::optional<FifoMutex::Guard> FifoMutex::try_lock() {
  std::lock_guard lock(mutex_);
  // Equal counters mean there is no holder and no waiter.
  if (serving_ != next_ticket_) return std::nullopt;
  ++next_ticket_;
  return Guard(this);
}

std::uint64_t FifoMutex::tickets_issued() {
  std::lock_guard lock(mutex_);
  return next_ticket_;
}

void FifoMutex::unlock() {
  {
    std::lock_guard lock(mutex_);
    // Releasing ticket 0 after ticket 1 was abandoned moves serving_ to 2.
    ++serving_;
    while (std::erase(abandoned_, serving_) > 0) ++serving_;
  }
  // Waking a single waiter could pick the wrong ticket and leave the next holder asleep.
  turn_cv_.notify_all();
}

}  // namespace libdrov::base::runtime
