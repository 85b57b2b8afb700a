// The persistent `bash` of a session and the process-wide registry of them. A shell reads
// command lines on a pipe; its own output goes to /dev/null. It leads a process group of its own
// (base/process/child_process.h), and each command runs in a subshell inside that group, with
// standard input at end of file and its output streamed back through FIFOs in the shell's
// private mkdtemp directory (0700), kept bounded (bash_output.h). A time limit, 10 s of silence
// or a stop request end the whole group, shell included (TERM, a grace, KILL; reaped), and the
// shell is replaced; so does the host's exit. Only a process that leaves the group (setsid,
// `set -m`) is out of reach. Thread-safe: commands of one shell run one at a time; shells run in
// parallel.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include <sys/types.h>

#include "base/error.h"
#include "base/process/child_process.h"
#include "base/runtime/clock.h"
#include "base/runtime/fifo_mutex.h"
#include "llm/tools/recovering_mutex.h"

namespace libdrov::llm::tools::builtin {

struct ShellExecResult {
  std::string stdout_text;  // bounded and lossily decoded
  std::string stderr_text;
  std::int32_t exit_code = 0;
  bool interrupted = false;     // ended by the time limit, silence or a stop request
  bool silence_killed = false;  // ended because it printed nothing for the silence limit
  bool cancelled = false;       // ended by a stop request
  std::uint64_t start_time_ms = 0;
  std::uint64_t end_time_ms = 0;
};

struct ShellLimits {
  std::chrono::milliseconds time_limit{600000};
  std::chrono::milliseconds silence_limit{10000};
  // How long a process group has after TERM before KILL, and how long output is still read
  // after the command's status (or its end) while something it left holds the output open.
  std::chrono::milliseconds kill_grace{1000};
  std::chrono::milliseconds drain_grace{250};
};

class PersistentShell {
 public:
  // Starts `bash` in `start_dir` (the host's directory when it is not a directory) with
  // GIT_EDITOR=true. Fails with "Failed to spawn bash process".
  static base::Result<std::shared_ptr<PersistentShell>> start(const std::string& start_dir);

  ~PersistentShell();
  PersistentShell(const PersistentShell&) = delete;
  PersistentShell& operator=(const PersistentShell&) = delete;

  // Runs one command, after the commands of this shell already queued. `workdir` (already
  // resolved) is entered in the command's subshell first; when it cannot be entered nothing
  // runs. None when the shell was closed, has died or lost its directory before the command
  // could be written, so the caller takes a live shell instead; a failure when writing or
  // preparing failed. A stop while it waits its turn ends it at once as cancelled, without
  // running and with the shell left as it is.
  base::Result<std::optional<ShellExecResult>> exec(std::string_view command,
                                                    const std::optional<std::string>& workdir,
                                                    const ShellLimits& limits, std::stop_token stop);

  // Whether bash still runs (collects its exit status when it has ended).
  bool alive();
  // Writes "exit", ends the shell's process group, reaps bash and removes its directory; later
  // calls do nothing.
  void close();
  pid_t pid();  // -1 once closed

 private:
  PersistentShell() = default;
  bool alive_locked();
  void shutdown();  // close() with exec_mutex_ already held

  // Held for one whole exec; taken before process_mutex_. A waiting exec gives up its turn on a stop.
  base::runtime::FifoMutex exec_mutex_;
  RecoveringMutex process_mutex_;
  // guarded by process_mutex_: bash, its standard input our stdin_pipe(); none once closed.
  // Once `ending_` is set, only the thread holding exec_mutex_ touches it.
  std::optional<base::process::ChildProcess> bash_;
  bool ending_ = false;                  // guarded by process_mutex_: an exec is ending the shell's group
  pid_t pid_ = -1;                       // guarded by process_mutex_; -1 once closed
  base::process::OwnedFd control_read_;  // guarded by exec_mutex_: status lines of the commands
  base::process::OwnedFd control_hold_;  // a writer kept open so the control FIFO never reads as ended
  std::filesystem::path dir_;            // the private directory
  std::uint64_t sequence_ = 0;           // guarded by exec_mutex_
  std::string control_buffer_;           // guarded by exec_mutex_
};

// One per process, never destroyed (shells still registered when the host ends are not closed;
// the host's exit ends their process groups).
class ShellRegistry {
 public:
  // `clock` times how long shells are idle; it must outlive the registry and every shell it
  // hands out.
  explicit ShellRegistry(const base::runtime::Clock& clock = base::runtime::steady_clock());

  static constexpr std::size_t kEvictionThreshold = 10;
  static constexpr std::chrono::seconds kIdleLimit{300};
  // At most this many shells are registered, whatever session ids a model makes up.
  static constexpr std::size_t kMaxShells = 32;

  // The live shell of `key`, started in `start_dir` when there is none (a dead one is replaced).
  // When 10 or more shells are registered, those that no caller holds and that none has taken or
  // let go of for 300 s are closed first. A new shell that would pass kMaxShells first closes the
  // least recently used one that no caller holds; when every one is held, it fails with "Too many
  // bash sessions ..." and starts nothing. The shell's last use is stamped when the caller's last
  // copy of the handle goes.
  base::Result<std::shared_ptr<PersistentShell>> acquire(const std::string& key,
                                                         const std::string& start_dir);
  // Closes `shell` when it is still the shell of `key` and starts its successor in `start_dir`
  // (a start failure is ignored: the next acquire tries again).
  void replace(const std::string& key, const std::shared_ptr<PersistentShell>& shell,
               const std::string& start_dir);
  std::size_t size();

 private:
  struct Entry {
    // Held by a caller too while that caller runs commands on it: such a shell is in use.
    std::shared_ptr<PersistentShell> shell;
    // When a caller last took the shell or let go of it: the handles acquire() gives out set it
    // as their last copy goes, so they share it (and it may outlive the entry).
    std::shared_ptr<std::atomic<base::runtime::Instant>> last_used;
  };
  // A handle on the shell of `entry` that stamps the entry's last use when the caller lets go.
  std::shared_ptr<PersistentShell> lease(const Entry& entry) const;
  Entry make_entry(std::shared_ptr<PersistentShell> shell) const;

  const base::runtime::Clock& clock_;
  RecoveringMutex mutex_;
  std::unordered_map<std::string, Entry> shells_;  // guarded by mutex_
};

ShellRegistry& shell_registry();

}  // namespace libdrov::llm::tools::builtin
