#include "base/process/owned_fd.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace libdrov::base::process {

void OwnedFd::reset(int fd) noexcept {
  // Linux releases the descriptor even when close() reports EINTR, so it is never retried: a
  // retry could close a descriptor another thread has just been given.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<PipeEnds> make_pipe() {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  return PipeEnds{OwnedFd(fds[0]), OwnedFd(fds[1])};
}

}  // namespace libdrov::base::process
