// The children this process started and has not reaped, so that when the host exits every group
// still running gets TERM, a short grace, then KILL. A child is reaped only through reap(),
// under the registry's lock, so the exit handler never signals a process id that was reaped and
// may have been reused. The exit handler keeps the lock: from then on a thread that would reap,
// start a child or pass park_if_exiting() waits for the end of the process, instead of running
// on, woken by a child's end, into objects the exit is destroying; the exiting thread itself goes
// on unhindered. The scratch directories of the groups it ended are removed last. Internal to
// the seam; thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/types.h>

namespace libdrov::base::process {

class LiveChildren {
 public:
  static constexpr std::chrono::milliseconds kExitGrace{500};

  // The one registry; its exit handler is registered when it is first used.
  static LiveChildren& shared();

  // Runs `spawn` (which returns the pid of the child it started, or -1) under the registry's lock
  // and records that child, so that the exit handler either finds it or it is never started: a
  // child started once the exit handler has looked would outlive the host. `scratch_dir` (may be
  // empty) is the child's, removed by end_all once its group is gone.
  template <typename Spawn>
  pid_t start(Spawn spawn, const std::filesystem::path& scratch_dir) {
    const auto guard = lock();
    const pid_t pid = spawn();
    if (pid > 0) pids_.insert_or_assign(pid, scratch_dir);
    return pid;
  }
  // Collects `pid`, which has ended, and forgets it; its wait status, none when it was no
  // longer a child of ours.
  std::optional<int> reap(pid_t pid);
  // The exit handler: TERM to every group still ours (a stopped one continued, so that it sees
  // it), the grace, KILL to those left, then their scratch directories removed.
  void end_all(std::chrono::milliseconds grace);
  // Returns at once unless the exit handler has run; then it never returns.
  void park_if_exiting();

 private:
  LiveChildren() = default;

  // A lock for the registry, none for the thread that runs the exit handler (which holds it).
  std::unique_lock<std::mutex> lock();

  std::mutex mutex_;
  // Guarded by mutex_: started and not yet reaped, with their scratch directories.
  std::map<pid_t, std::filesystem::path> pids_;
  std::atomic<bool> exiting_{false};
  std::thread::id exit_thread_;  // written before exiting_ is set, then only read
};

}  // namespace libdrov::base::process
