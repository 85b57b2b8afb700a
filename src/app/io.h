// POSIX file handling shared by the self-update: an owned descriptor, and the operating system's
// error as a failure value, "{text} (os error {n})". Header-only; any thread.
#pragma once

#include <unistd.h>

#include <system_error>
#include <utility>

#include "base/error.h"
#include "base/fs/read_file.h"

namespace libdrov::app {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

inline base::Error io_error(int code) { return base::Error(base::fs::os_error_text(code)); }

inline base::Error io_error(const std::error_code& code) {
  return code.category() == std::system_category() || code.category() == std::generic_category()
             ? io_error(code.value())
             : base::Error(code.message());
}

}  // namespace libdrov::app
