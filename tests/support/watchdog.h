// An outer bound for a test whose fault would be a wait for ever: the token it hands out is stopped
// once `limit` has passed, so such a test ends and fails instead of hanging the run. The limit is
// generous and never a measure of speed; a test that passes never reaches it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace libdrov::test {

class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(60))
      : thread_([this, limit](std::stop_token done) {
          std::mutex mutex;
          std::condition_variable_any cv;
          std::unique_lock lock(mutex);
          if (!cv.wait_for(lock, done, limit, [] { return false; }) && !done.stop_requested()) {
            source_.request_stop();
          }
        }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Stopped when the limit has passed.
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  std::jthread thread_;  // last: it uses source_
};

}  // namespace libdrov::test
