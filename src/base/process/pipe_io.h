// Reading and writing the pipes of child processes (or any descriptor that poll() accepts)
// within a runtime::Wait: each call ends at the deadline or as soon as the stop token is
// requested, which wakes a poll at once (an eventfd the token's callback writes) rather than at
// the next time slice. Calls share nothing, so any thread may make them; never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>

#include <poll.h>

#include "base/process/owned_fd.h"
#include "base/runtime/wait.h"

namespace libdrov::base::process {

enum class IoEnd : std::uint8_t {
  Done,       // a read reached data or the end of its input, a write wrote everything
  TimedOut,   // the deadline passed first
  Cancelled,  // the stop token was requested first
  Failed,     // the system refused; `error` holds its errno
};

struct IoResult {
  IoEnd end = IoEnd::Done;
  int error = 0;
  std::size_t bytes = 0;  // read or written; a Done read of 0 bytes is the end of the input
};

// A descriptor that becomes readable when `stop` is requested, for as long as the waker lives.
// Without a possible stop it holds none and costs nothing; when no eventfd can be made (no
// descriptor left), a wait looks for the stop every few milliseconds instead.
class StopWaker {
 public:
  explicit StopWaker(std::stop_token stop);
  StopWaker(const StopWaker&) = delete;
  StopWaker& operator=(const StopWaker&) = delete;

  int fd() const { return event_.get(); }  // -1 when there is nothing to wake for

 private:
  struct Wake {
    int fd;
    void operator()() const noexcept;
  };
  OwnedFd event_;
  std::optional<std::stop_callback<Wake>> callback_;  // after event_: unregistered before it closes
};

inline constexpr std::size_t kMaxPolled = 7;

// Waits until one of `fds` (at most kMaxPolled) reports an event in its `revents`, the deadline
// or a stop (`waker` must be made from `wait.stop`).
IoEnd poll_until(std::span<pollfd> fds, const runtime::Wait& wait, const StopWaker& waker);

// Waits until `fd` is readable and reads once into `buffer`.
IoResult read_some(int fd, std::span<char> buffer, const runtime::Wait& wait, const StopWaker& waker);

// Hands what arrives on `fd` to `on_bytes(std::string_view)` until the end of the input, until
// `on_bytes` returns false (both Done), the deadline or a stop.
template <typename OnBytes>
IoResult read_until_end(int fd, std::span<char> buffer, const runtime::Wait& wait, OnBytes&& on_bytes) {
  const StopWaker waker(wait.stop);
  for (;;) {
    const IoResult got = read_some(fd, buffer, wait, waker);
    if (got.end != IoEnd::Done || got.bytes == 0) return got;
    if (!on_bytes(std::string_view(buffer.data(), got.bytes))) return got;
  }
}

// Writes all of `data` to `fd`, waiting for room while a non-blocking descriptor is full. A stop
// is seen only while waiting: what fits is written.
IoResult write_all(int fd, std::string_view data, const runtime::Wait& wait);

}  // namespace libdrov::base::process
