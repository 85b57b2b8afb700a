// The bound of one blocking call: a deadline and a cancellation token. Every call that can wait
// takes one, so that no wait outlasts its caller's time limit or its cancellation.
#pragma once

#include <chrono>
#include <stop_token>

namespace libdrov::base::runtime {

struct Wait {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::stop_token stop;

  // `limit` from now; a limit too large to add to the clock waits for ever.
  static Wait within(std::chrono::milliseconds limit, std::stop_token stop = {});
  // Not bounded in time, only by `stop`.
  static Wait until_stopped(std::stop_token stop) { return Wait{.stop = std::move(stop)}; }

  bool has_deadline() const { return deadline != std::chrono::steady_clock::time_point::max(); }
  bool stop_requested() const { return stop.stop_requested(); }
  // The time left, zero once the deadline has passed.
  std::chrono::steady_clock::duration left() const;
};

}  // namespace libdrov::base::runtime
