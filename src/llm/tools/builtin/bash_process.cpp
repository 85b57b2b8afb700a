#include "llm/tools/builtin/bash_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/unicode.h"

namespace libdrov::llm::tools::builtin {
namespace {

constexpr std::size_t kMaxSyntaxStderr = 64 * 1024;

}  // namespace

base::Result<std::optional<std::string>> bash_syntax_check(std::string_view command) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::fail(std::strerror(errno));
  SpawnRequest request;
  request.argv = {"bash", "-n", "-c", std::string(command)};
  request.stderr_fd = fds[1];
  auto pid = spawn_process(request);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return std::unexpected(std::move(pid.error()));
  }
  std::string err;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past the limit the pipe is still drained, so bash never blocks on a full pipe.
    if (err.size() < kMaxSyntaxStderr) err.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(base::unicode::trim(base::unicode::from_utf8_lossy(err)))};
}

}  // namespace libdrov::llm::tools::builtin
