#include "base/process/live_children.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <utility>
#include <vector>

#include <sys/wait.h>

#include "base/process/child_process.h"
#include "base/process/process_table.h"

namespace libdrov::base::process {
namespace {

// How long KILLed processes are given to be gone before the host goes on exiting.
constexpr std::chrono::milliseconds kKillSettle{1000};

// True while `pid` is a child of ours that has not been reaped (by anyone): only then is its
// process id, and so its group's, certain not to have been reused.
bool unreaped(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

}  // namespace

LiveChildren& LiveChildren::shared() {
  // Never destroyed, so that the exit handler and threads still running at exit find it intact.
  static LiveChildren* children = [] {
    auto* made = new LiveChildren;
    std::atexit([] { LiveChildren::shared().end_all(kExitGrace); });
    return made;
  }();
  return *children;
}

std::unique_lock<std::mutex> LiveChildren::lock() {
  if (exiting_.load(std::memory_order_acquire) && std::this_thread::get_id() == exit_thread_) return {};
  return std::unique_lock(mutex_);
}

std::optional<int> LiveChildren::reap(pid_t pid) {
  const auto guard = lock();
  pids_.erase(pid);
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (got != pid) return std::nullopt;
  return status;
}

void LiveChildren::end_all(std::chrono::milliseconds grace) {
  // Never released: no signalled id is reaped and reused, and every thread that would go on
  // waits for the process to end.
  mutex_.lock();
  exit_thread_ = std::this_thread::get_id();
  exiting_.store(true, std::memory_order_release);
  std::vector<pid_t> groups;
  for (const auto& [pid, scratch_dir] : pids_) {
    if (unreaped(pid)) groups.push_back(pid);
  }
  if (groups.empty()) return;
  for (pid_t group : groups) {
    ::kill(-group, SIGTERM);
    // A stopped process would sit on its TERM, and spend the grace meant for its clean-up.
    ::kill(-group, SIGCONT);
  }
  const auto start = std::chrono::steady_clock::now();
  if (!wait_groups_gone(groups, start + grace)) {
    for (pid_t group : groups) ::kill(-group, SIGKILL);
    (void)wait_groups_gone(groups, std::chrono::steady_clock::now() + kKillSettle);
  }
  // A child killed before its own clean-up ran leaves its directory behind.
  for (pid_t group : groups) remove_scratch_dir(pids_[group]);
}

void LiveChildren::park_if_exiting() {
  if (exiting_.load(std::memory_order_acquire)) (void)lock();
}

}  // namespace libdrov::base::process
