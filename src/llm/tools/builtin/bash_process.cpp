#include "llm/tools/builtin/bash_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/unicode.h"

extern char** environ;

namespace libdrov::llm::tools::builtin {
namespace {

constexpr std::size_t kMaxSyntaxStderr = 64 * 1024;

class SpawnSetup {
 public:
  SpawnSetup() { ok_ = posix_spawn_file_actions_init(&actions_) == 0 && posix_spawnattr_init(&attr_) == 0; }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok_ = false;
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
};

int attach(posix_spawn_file_actions_t* actions, int fd, int target, int flags) {
  if (fd < 0) return posix_spawn_file_actions_addopen(actions, target, "/dev/null", flags, 0);
  return posix_spawn_file_actions_adddup2(actions, fd, target);
}

}  // namespace

base::Result<pid_t> spawn_process(const SpawnRequest& request) {
  if (request.argv.empty()) return base::fail("no program to start");
  SpawnSetup setup;
  if (!setup.ok_) return base::fail("Failed to prepare process start");
  int rc = attach(&setup.actions_, request.stdin_fd, 0, O_RDONLY);
  if (rc == 0) rc = attach(&setup.actions_, request.stdout_fd, 1, O_WRONLY);
  if (rc == 0) rc = attach(&setup.actions_, request.stderr_fd, 2, O_WRONLY);
  if (rc == 0 && !request.workdir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&setup.actions_, request.workdir.c_str());
  }
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr_, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr_, &none);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attr_, 0);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&setup.attr_,
                                  POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  if (rc != 0) return base::fail(std::strerror(rc));

  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : request.extra_env) {
      replaced =
          replaced || (entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=');
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : request.extra_env) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = request.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawnp(&pid, argv[0], &setup.actions_, &setup.attr_, argv.data(), envp.data());
  if (rc != 0) return base::fail(std::strerror(rc));
  return pid;
}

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
