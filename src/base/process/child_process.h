// One child process, made from one ChildRequest and owned by one ChildProcess. The child leads a
// session and a process group of its own, with no controlling terminal, and starts with default
// signal dispositions (the host may ignore SIGPIPE; a child must not inherit that), an empty signal
// mask and none of the host's descriptors but the three standard streams it is given. It is always
// reaped: by wait(), by terminate(), or when its ChildProcess goes, which terminates it first if it
// still runs. Whatever it leaves in its group is killed when it is reaped, so only a process that
// leaves the group (setsid) can outlive it. When the host exits, every group still running gets
// TERM, a short grace, then KILL. A child may be given a scratch directory, removed once its group
// has been killed: at its reaping or at the host's exit, however long its own clean-up would have
// taken. Every wait takes a runtime::Wait (deadline and stop token). One thread at a time; pipes
// taken out may be used on other threads. Never throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "base/error.h"
#include "base/process/owned_fd.h"
#include "base/runtime/wait.h"

namespace libdrov::base::process {

// Where one of the child's standard streams goes.
struct Stdio {
  enum class Kind : std::uint8_t {
    Null,  // /dev/null
    Pipe,  // a new pipe; the host keeps the other end (a write end non-blocking)
    Fd,    // the caller's descriptor, duplicated (the caller keeps and closes its own)
  };
  Kind kind = Kind::Null;
  int fd = -1;

  static Stdio null() { return {}; }
  static Stdio pipe() { return {Kind::Pipe, -1}; }
  static Stdio from(int fd) { return {Kind::Fd, fd}; }
};

struct ChildRequest {
  std::vector<std::string> argv;  // argv[0]: a path when it holds "/", else looked up on PATH
  std::string workdir;            // empty: the host's current directory
  bool inherit_env = true;        // start from the host's environment, else from an empty one
  std::vector<std::pair<std::string, std::string>> set_env;  // set over what is inherited
  std::vector<std::string> unset_env;                        // removed from what is inherited
  Stdio stdin_stream;
  Stdio stdout_stream;
  Stdio stderr_stream;
  // A directory the child works in, made by the caller: removed with everything in it when the
  // child is reaped (its group killed first) or, if the host exits before that, after the exit
  // handler's KILL. Empty: none.
  std::filesystem::path scratch_dir;
};

// `program` with `args`, its three standard streams piped to the host: the request of a
// long-lived child spoken to over its pipes.
ChildRequest piped_child_request(const std::string& program, const std::vector<std::string>& args);

struct ExitStatus {
  int code = -1;   // the exit code; -1 when a signal ended it
  int signal = 0;  // the signal that ended it; 0 when it exited

  bool success() const { return signal == 0 && code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// Returns at once, except once the host's exit has begun ending its children: then it never
// returns, so that a thread woken by a child's end (its output closing) does not run on into
// objects the exit is destroying. For threads that read children's output; cheap.
void park_if_host_exiting();

// Removes `dir` and everything in it, if it is not empty; a failure is ignored (nothing more can
// be done about it). Never throws.
void remove_scratch_dir(const std::filesystem::path& dir);

class ChildProcess {
 public:
  // The grace of a ChildProcess that goes while its child still runs.
  static constexpr std::chrono::milliseconds kDefaultGrace{1000};

  // Fails with the system's error text (a program not found or a working directory missing
  // included, "Invalid argument" for a NUL byte in an argument, the working directory or the
  // environment), or "no program to start" for an empty argv.
  static Result<ChildProcess> start(const ChildRequest& request);

  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;  // ends the child it held first
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The child's process id, which is also its group's; -1 once reaped.
  pid_t pid() const { return pid_; }
  // The host's ends of the streams requested as Stdio::pipe(); invalid for the others.
  OwnedFd& stdin_pipe() { return stdin_; }
  OwnedFd& stdout_pipe() { return stdout_; }
  OwnedFd& stderr_pipe() { return stderr_; }

  // The status once the child has ended (reaping it); none while it runs.
  std::optional<ExitStatus> try_wait();
  // Waits for the child to end and reaps it; none when the deadline or a stop came first.
  std::optional<ExitStatus> wait(const runtime::Wait& wait);
  // TERM to the group; up to `grace` for every process of it to end; KILL to the group; the
  // child reaped. The status of a child already reaped is returned as it was.
  ExitStatus terminate(std::chrono::milliseconds grace);

 private:
  ChildProcess() = default;
  ExitStatus reap();

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;   // once reaped
  std::filesystem::path scratch_dir_;  // removed at the reaping; empty once removed
  OwnedFd stdin_;
  OwnedFd stdout_;
  OwnedFd stderr_;
};

}  // namespace libdrov::base::process
