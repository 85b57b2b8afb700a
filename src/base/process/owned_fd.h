// A file descriptor with one owner: move-only, closed exactly once (when the owner goes or is
// reset), and handed over with release(). Not thread-safe; never throws.
#pragma once

#include <utility>

#include "base/error.h"

namespace libdrov::base::process {

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) noexcept : fd_(fd) {}
  ~OwnedFd() { reset(); }
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // The descriptor, which the caller now owns; this one holds none.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

struct PipeEnds {
  OwnedFd read;
  OwnedFd write;
};

// A pipe whose two ends are closed on exec; fails with the system's error text.
Result<PipeEnds> make_pipe();

}  // namespace libdrov::base::process
