// A mutex that serves waiters in arrival order and whose lock can be abandoned through a stop
// token; it stands where a long holder (a turn) makes other callers queue. Not recursive. The
// guard may be moved to and released on another thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace libdrov::base::runtime {

class FifoMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (mutex_) std::exchange(mutex_, nullptr)->unlock();
    }

   private:
    friend class FifoMutex;
    explicit Guard(FifoMutex* mutex) : mutex_(mutex) {}
    FifoMutex* mutex_;
  };

  // Waits for its turn; none when `stop` is requested first (the place in line is given up).
  std::optional<Guard> lock(std::stop_token stop = {});
  std::optional<Guard> try_lock();
  // Tickets handed out so far (holders and waiters, past and present); lets a caller see that a
  // waiter has joined the line.
  std::uint64_t tickets_issued();

 private:
  void unlock();

  std::mutex mutex_;
  std::condition_variable_any turn_cv_;
  std::uint64_t next_ticket_ = 0;  // guarded by mutex_
  std::uint64_t serving_ = 0;      // guarded by mutex_
  // Tickets given up by cancelled waiters; skipped when their turn comes.
  std::vector<std::uint64_t> abandoned_;  // guarded by mutex_
};

}  // namespace libdrov::base::runtime
