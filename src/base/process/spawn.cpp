#include "base/process/spawn.h"

#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <mutex>
#include <set>

extern char** environ;

namespace libdrov::base::process {
namespace {

// Children this process started and may not have reaped yet. When the host exits (Node ends with
// sessions still open, whose MCP servers and shells never get their orderly release), each group
// still running is sent SIGTERM, so no server outlives its host. Reaped children are recognised
// without reaping them (WNOWAIT), so a reused process id is never signalled.
class LiveChildren {
 public:
  static LiveChildren& shared() {
    static LiveChildren* children = [] {
      auto* made = new LiveChildren;
      std::atexit([] { LiveChildren::shared().terminate_running(); });
      return made;
    }();
    return *children;
  }

  void add(pid_t pid) {
    std::lock_guard lock(mutex_);
    std::erase_if(pids_, [](pid_t p) { return !still_ours(p); });
    pids_.insert(pid);
  }

  void terminate_running() {
    std::lock_guard lock(mutex_);
    for (pid_t pid : pids_) {
      if (still_ours(pid)) ::kill(-pid, SIGTERM);
    }
  }

 private:
  // True while `pid` is a child of ours that has not ended; an ended or reaped one is false.
  static bool still_ours(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
  }

  std::mutex mutex_;
  std::set<pid_t> pids_;  // guarded by mutex_
};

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

Result<pid_t> spawn_process(const SpawnRequest& request) {
  if (request.argv.empty()) return fail("no program to start");
  SpawnSetup setup;
  if (!setup.ok_) return fail("Failed to prepare process start");
  int rc = attach(&setup.actions_, request.stdin_fd, 0, O_RDONLY);
  if (rc == 0) rc = attach(&setup.actions_, request.stdout_fd, 1, O_WRONLY);
  if (rc == 0) rc = attach(&setup.actions_, request.stderr_fd, 2, O_WRONLY);
  if (rc == 0 && request.close_other_fds) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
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
  if (rc != 0) return fail(std::strerror(rc));

  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto names = [&](std::string_view name) {
      return entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=';
    };
    bool replaced = false;
    for (const auto& [name, value] : request.extra_env) replaced = replaced || names(name);
    for (const auto& name : request.removed_env) replaced = replaced || names(name);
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
  if (rc != 0) return fail(std::strerror(rc));
  LiveChildren::shared().add(pid);
  return pid;
}

}  // namespace libdrov::base::process
