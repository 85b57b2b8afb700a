#include "llm/tools/builtin/persistent_shell.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <span>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/process/pipe_io.h"
#include "base/runtime/clock.h"
#include "base/unicode.h"
#include "llm/tools/builtin/bash_output.h"
#include "llm/tools/builtin/shell_environment.h"
#include "logging/logging.h"

namespace libdrov::llm::tools::builtin {

namespace process = base::process;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSpawnFailure = "Failed to spawn bash process";
constexpr std::string_view kTarget = "libdrov::llm::tools::builtin::core_bash";

// A path or text as one single-quoted shell word.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

// One FIFO of a command's output: read without blocking until every writer has closed it.
struct OutputPipe {
  process::OwnedFd fd;
  bool ended = false;
  BoundedOutput output;

  // Reads what is there; false when nothing was.
  bool drain() {
    std::array<char, 65536> buffer;
    bool got = false;
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n > 0) {
        output.append(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        got = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) ended = true;
      return got;
    }
  }
};

}  // namespace

base::Result<std::shared_ptr<PersistentShell>> PersistentShell::start(const std::string& start_dir) {
  std::shared_ptr<PersistentShell> shell(new PersistentShell());
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "drovane-bash-XXXXXX").string();
  if (ec || ::mkdtemp(pattern.data()) == nullptr) return base::fail(std::string(kSpawnFailure));
  shell->dir_ = pattern;
  const std::string control = (shell->dir_ / "control").string();
  if (::mkfifo(control.c_str(), 0600) != 0) return base::fail(std::string(kSpawnFailure));
  shell->control_read_.reset(::open(control.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  shell->control_hold_.reset(::open(control.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (!shell->control_read_.valid() || !shell->control_hold_.valid()) {
    return base::fail(std::string(kSpawnFailure));
  }
  process::ChildRequest request;
  request.argv = {"bash"};
  std::error_code dir_ec;
  if (!start_dir.empty() && std::filesystem::is_directory(start_dir, dir_ec)) request.workdir = start_dir;
  request.stdin_stream = process::Stdio::pipe();
  request.set_env = {{"GIT_EDITOR", "true"}};
  // Nothing the model can print through the shell holds a provider key.
  request.unset_env = hidden_shell_variables();
  auto bash = process::ChildProcess::start(request);
  if (!bash) return base::fail(std::string(kSpawnFailure), std::move(bash.error()));
  shell->pid_ = bash->pid();
  shell->bash_ = std::move(*bash);
  const std::string setup = fmt::format("exec 9>{}\n", shell_quote(control));
  if (process::write_all(shell->bash_->stdin_pipe().get(), setup, {}).end != process::IoEnd::Done) {
    shell->close();
    return base::fail(std::string(kSpawnFailure));
  }
  return shell;
}

PersistentShell::~PersistentShell() { close(); }

pid_t PersistentShell::pid() {
  auto guard = lock_recovering(process_mutex_);
  return pid_;
}

bool PersistentShell::alive_locked() {
  return !ending_ && bash_ && bash_->stdin_pipe().valid() && !bash_->try_wait();
}

bool PersistentShell::alive() {
  auto guard = lock_recovering(process_mutex_);
  return alive_locked();
}

void PersistentShell::close() {
  auto exec_guard = exec_mutex_.lock();
  shutdown();
}

void PersistentShell::shutdown() {
  {
    auto guard = lock_recovering(process_mutex_);
    if (bash_) {
      // Taken by a shell still reading; what it started goes with its group in any case.
      (void)process::write_all(bash_->stdin_pipe().get(), "exit\n", base::runtime::Wait::within({}));
      bash_->terminate(std::chrono::milliseconds::zero());
      bash_.reset();
    }
    pid_ = -1;
  }
  // The control FIFO belongs to exec; a closed shell's exec never reads it again.
  control_read_.reset();
  control_hold_.reset();
  if (dir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
  dir_.clear();
}

base::Result<std::optional<ShellExecResult>> PersistentShell::exec(std::string_view command,
                                                                   const std::optional<std::string>& workdir,
                                                                   const ShellLimits& limits,
                                                                   std::stop_token stop) {
  auto exec_guard = exec_mutex_.lock(stop);
  // Cancelled in the queue, or before the call came to the shell at all (the lock is taken at once
  // when it is free): the command never starts, and the shell, with what runs there, stays.
  if (!exec_guard || stop.stop_requested()) {
    logging::log_warn(kTarget, "[BASH_EXEC] Command cancelled while waiting for the shell");
    ShellExecResult cancelled;
    cancelled.interrupted = true;
    cancelled.cancelled = true;
    cancelled.exit_code = 143;
    cancelled.start_time_ms = cancelled.end_time_ms = base::runtime::unix_time_ms();
    return std::optional<ShellExecResult>{std::move(cancelled)};
  }
  const std::uint64_t seq = ++sequence_;
  const std::string out_path = (dir_ / fmt::format("stdout-{}", seq)).string();
  const std::string err_path = (dir_ / fmt::format("stderr-{}", seq)).string();
  OutputPipe out;
  OutputPipe err;
  const auto cleanup = [&] {
    out.fd.reset();
    err.fd.reset();
    ::unlink(out_path.c_str());
    ::unlink(err_path.c_str());
  };

  logging::log_info(kTarget, "[BASH_EXEC] Starting command execution, timeout={}ms",
                    limits.time_limit.count());
  ShellExecResult result;
  result.start_time_ms = base::runtime::unix_time_ms();
  const auto started = Clock::now();
  bool directory_gone = false;
  {
    auto guard = lock_recovering(process_mutex_);
    if (!alive_locked() || !control_read_.valid()) return std::optional<ShellExecResult>{};
    if (::mkfifo(out_path.c_str(), 0600) != 0 || ::mkfifo(err_path.c_str(), 0600) != 0) {
      const int error = errno;
      cleanup();
      if (error != ENOENT)
        return base::fail("Failed to create command output pipes: " + std::string(std::strerror(error)));
      directory_gone = true;
    }
  }
  if (directory_gone) {
    // The private directory was removed (by a command, or a cleaner of the temporary directory):
    // this shell can run nothing more, so it ends and the caller takes a fresh one.
    logging::log_warn(kTarget, "[BASH_EXEC] The shell's directory {} is gone; replacing the shell",
                      dir_.string());
    shutdown();
    return std::optional<ShellExecResult>{};
  }
  {
    auto guard = lock_recovering(process_mutex_);
    // Opened before the command line is written, so the subshell's redirections never block.
    out.fd.reset(::open(out_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    err.fd.reset(::open(err_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!out.fd.valid() || !err.fd.valid()) {
      const std::string reason = std::strerror(errno);
      cleanup();
      return base::fail("Failed to open command output pipes: " + reason);
    }
    // The subshell gives up the status descriptor, so nothing the command starts can write to
    // it; entering the directory comes first.
    std::string line = "(\nexec 9>&-\n";
    line += workdir ? fmt::format("cd -- {} || exit 1\n", shell_quote(*workdir)) : std::string(":\n");
    line += command;
    line += fmt::format("\n) </dev/null >{} 2>{}\necho \"S {} $?\" >&9\n", shell_quote(out_path),
                        shell_quote(err_path), seq);
    // A line that could not be written whole before the time limit or a stop is ended with the
    // shell below, like a command that ran too long.
    const process::IoResult wrote =
        process::write_all(bash_->stdin_pipe().get(), line, {started + limits.time_limit, stop});
    if (wrote.end == process::IoEnd::Failed) {
      const std::string reason = std::strerror(wrote.error);
      cleanup();
      return base::fail(reason);
    }
  }

  const process::StopWaker waker(stop);
  const process::StopWaker no_waker{std::stop_token{}};
  std::optional<std::int32_t> status;
  // When the command's status came, or when its process group was ended.
  std::optional<Clock::time_point> settled_at;

  const auto read_control = [&] {
    std::array<char, 512> buffer;
    for (;;) {
      const ssize_t n = ::read(control_read_.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      control_buffer_.append(buffer.data(), static_cast<std::size_t>(n));
    }
    std::size_t end;
    while ((end = control_buffer_.find('\n')) != std::string::npos) {
      const std::string entry = control_buffer_.substr(0, end);
      control_buffer_.erase(0, end + 1);
      const auto parts = base::unicode::split_whitespace(entry);
      if (parts.size() != 3 || parts[0] != "S" || parts[1] != std::to_string(seq)) continue;
      std::int64_t value = 0;
      const auto [p, ec] = std::from_chars(parts[2].data(), parts[2].data() + parts[2].size(), value);
      if (ec != std::errc{} || p != parts[2].data() + parts[2].size()) continue;
      status = static_cast<std::int32_t>(value);
      settled_at = Clock::now();
    }
  };

  const auto interrupt = [&](bool silence, bool cancel) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    if (silence) {
      logging::log_error(
          kTarget,
          "[BASH_EXEC] Silence timeout: No output or completion for {}s. Killing command to prevent "
          "hang.",
          std::chrono::duration_cast<std::chrono::seconds>(limits.silence_limit).count());
    } else if (cancel) {
      logging::log_warn(kTarget, "[BASH_EXEC] Command cancelled after {}ms", elapsed);
    } else {
      logging::log_error(kTarget, "[BASH_EXEC] Command timeout reached after {}ms (timeout was set to {}ms)",
                         elapsed, limits.time_limit.count());
    }
    result.interrupted = true;
    result.silence_killed = silence;
    result.cancelled = cancel;
    // The command runs in the shell's group: the group, shell included, ends here, and what it
    // wrote meanwhile waits in the FIFOs.
    pid_t group = -1;
    {
      auto guard = lock_recovering(process_mutex_);
      ending_ = true;
      group = pid_;
    }
    logging::log_warn(kTarget, "[BASH_EXEC] Ending process group {}", group);
    bash_->terminate(limits.kill_grace);
    settled_at = Clock::now();
  };

  for (;;) {
    const auto now = Clock::now();
    const bool outputs_ended = out.ended && err.ended;
    if (settled_at && (outputs_ended || now - *settled_at >= limits.drain_grace)) break;
    // A command that ended the shell itself leaves no status to wait for.
    if (!settled_at && outputs_ended && !alive()) break;
    if (!settled_at) {
      if (stop.stop_requested()) {
        interrupt(false, true);
      } else if (now - started >= limits.time_limit) {
        interrupt(false, false);
      } else if (out.output.size() == 0 && err.output.size() == 0 && now - started >= limits.silence_limit) {
        interrupt(true, false);
      }
    }

    std::chrono::milliseconds wait = std::chrono::milliseconds(100);
    const auto cap = [&](Clock::duration left) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left);
      if (ms < wait) wait = ms < std::chrono::milliseconds(0) ? std::chrono::milliseconds(0) : ms;
    };
    if (!settled_at) {
      cap(limits.time_limit - (now - started));
      if (out.output.size() == 0 && err.output.size() == 0) cap(limits.silence_limit - (now - started));
    } else {
      cap(limits.drain_grace - (now - *settled_at));
    }

    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    fds[count++] = {control_read_.get(), POLLIN, 0};
    const nfds_t first_output = count;
    if (!out.ended) fds[count++] = {out.fd.get(), POLLIN, 0};
    if (!err.ended) fds[count++] = {err.fd.get(), POLLIN, 0};
    // Once settled, a stop no longer cuts the wait short: what is left of the output is read.
    const bool watching = !settled_at;
    const process::IoEnd polled = process::poll_until(
        std::span(fds.data(), count), {Clock::now() + wait, watching ? stop : std::stop_token{}},
        watching ? waker : no_waker);
    if (polled == process::IoEnd::Failed) break;
    read_control();
    for (nfds_t k = first_output; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      OutputPipe& pipe = fds[k].fd == out.fd.get() ? out : err;
      // A hang-up with nothing left to read is the end: every writer has closed.
      if (!pipe.drain() && (fds[k].revents & (POLLHUP | POLLERR)) != 0) pipe.ended = true;
    }
  }
  // The host's exit ends every shell; what follows would run into objects the exit destroys.
  process::park_if_host_exiting();
  out.drain();
  err.drain();

  result.stdout_text = out.output.text();
  result.stderr_text = err.output.text();
  if (!status && !result.interrupted) {
    // The shell itself ended before the command's status came: its own end is the status, as
    // bash would report it (128 + the signal).
    std::optional<base::process::ExitStatus> ended;
    {
      auto guard = lock_recovering(process_mutex_);
      if (bash_) ended = bash_->try_wait();
    }
    if (ended) status = ended->signal != 0 ? 128 + ended->signal : ended->code;
  }
  result.exit_code = result.interrupted ? 143 : status.value_or(0);
  result.end_time_ms = base::runtime::unix_time_ms();
  cleanup();
  logging::log_info(kTarget,
                    "[BASH_EXEC] Command execution completed: exit_code={}, interrupted={}, duration={}ms",
                    result.exit_code, result.interrupted,
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  // An interrupted shell is finished here, under the execution lock, so that a call queued
  // behind this one finds it dead and takes its successor instead of writing to it.
  if (result.interrupted) shutdown();
  return std::optional<ShellExecResult>{std::move(result)};
}

ShellRegistry::ShellRegistry(const base::runtime::Clock& clock) : clock_(clock) {}

ShellRegistry::Entry ShellRegistry::make_entry(std::shared_ptr<PersistentShell> shell) const {
  return Entry{std::move(shell), std::make_shared<std::atomic<base::runtime::Instant>>(clock_.now())};
}

std::shared_ptr<PersistentShell> ShellRegistry::lease(const Entry& entry) const {
  struct Release {
    std::shared_ptr<PersistentShell> shell;
    std::shared_ptr<std::atomic<base::runtime::Instant>> last_used;
    const base::runtime::Clock* clock;
    void operator()(PersistentShell*) {
      // Stamped before the shell is let go, so that the registry never finds it free with the
      // time of its last acquire, which may be long past for a long command.
      last_used->store(clock->now());
      shell.reset();
    }
  };
  PersistentShell* raw = entry.shell.get();
  return std::shared_ptr<PersistentShell>(raw, Release{entry.shell, entry.last_used, &clock_});
}

base::Result<std::shared_ptr<PersistentShell>> ShellRegistry::acquire(const std::string& key,
                                                                      const std::string& start_dir) {
  std::shared_ptr<PersistentShell> dropped;  // closed after the lock is released
  auto guard = lock_recovering(mutex_);
  const auto now = clock_.now();
  if (auto it = shells_.find(key); it != shells_.end()) {
    if (it->second.shell->alive()) {
      it->second.last_used->store(now);
      return lease(it->second);
    }
    dropped = std::move(it->second.shell);
    shells_.erase(it);
  }
  if (shells_.size() >= kEvictionThreshold) {
    // A shell that a caller holds is busy, however long its command has been running.
    std::erase_if(shells_, [&](const auto& item) {
      return item.second.shell.use_count() == 1 && now - item.second.last_used->load() >= kIdleLimit;
    });
  }
  if (shells_.size() >= kMaxShells) {
    // Only the registry holds an idle shell, and only this lock hands it out, so none becomes
    // busy while it is chosen and closed.
    auto oldest = shells_.end();
    for (auto it = shells_.begin(); it != shells_.end(); ++it) {
      if (it->second.shell.use_count() == 1 &&
          (oldest == shells_.end() || it->second.last_used->load() < oldest->second.last_used->load()))
        oldest = it;
    }
    if (oldest == shells_.end()) {
      return base::fail(fmt::format(
          "Too many bash sessions: all {} shells are busy. Wait for a command to finish or reuse a "
          "session_id.",
          kMaxShells));
    }
    logging::log_info(kTarget, "[BASH_REGISTRY] Closing the least recently used shell '{}' ({} shells)",
                      oldest->first, shells_.size());
    // Closed before its successor starts, so that no more than kMaxShells run at any moment.
    oldest->second.shell->close();
    shells_.erase(oldest);
  }
  auto shell = PersistentShell::start(start_dir);
  if (!shell) return std::unexpected(std::move(shell.error()));
  const auto& added = shells_[key] = make_entry(std::move(*shell));
  return lease(added);
}

void ShellRegistry::replace(const std::string& key, const std::shared_ptr<PersistentShell>& shell,
                            const std::string& start_dir) {
  auto guard = lock_recovering(mutex_);
  shell->close();
  // A queued call may already have started the successor; that one stays.
  const auto it = shells_.find(key);
  if (it != shells_.end() && it->second.shell != shell) return;
  if (it != shells_.end()) shells_.erase(it);
  if (auto fresh = PersistentShell::start(start_dir)) shells_[key] = make_entry(std::move(*fresh));
}

std::size_t ShellRegistry::size() {
  auto guard = lock_recovering(mutex_);
  return shells_.size();
}

ShellRegistry& shell_registry() {
  static ShellRegistry* registry = new ShellRegistry();
  return *registry;
}

}  // namespace libdrov::llm::tools::builtin
