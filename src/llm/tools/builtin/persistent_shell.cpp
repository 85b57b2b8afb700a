#include "llm/tools/builtin/persistent_shell.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/unicode.h"
#include "llm/tools/builtin/bash_output.h"
#include "llm/tools/builtin/bash_process.h"
#include "llm/tools/builtin/shell_environment.h"
#include "llm/tools/path_policy.h"
#include "logging/logging.h"

namespace libdrov::llm::tools::builtin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSpawnFailure = "Failed to spawn bash process";
constexpr std::string_view kTarget = "libdrov::llm::tools::builtin::core_bash";

std::uint64_t unix_ms() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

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

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool group_exists(pid_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

// One FIFO of a command's output: read without blocking until every writer has closed it.
struct OutputPipe {
  int fd = -1;
  bool ended = false;
  BoundedOutput output;

  // Reads what is there; false when nothing was.
  bool drain() {
    std::array<char, 65536> buffer;
    bool got = false;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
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
  shell->control_read_fd_ = ::open(control.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  shell->control_hold_fd_ = ::open(control.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  int sockets[2];
  if (shell->control_read_fd_ < 0 || shell->control_hold_fd_ < 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    return base::fail(std::string(kSpawnFailure));
  }
  SpawnRequest request;
  request.argv = {"bash"};
  std::error_code dir_ec;
  if (!start_dir.empty() && std::filesystem::is_directory(start_dir, dir_ec)) request.workdir = start_dir;
  request.stdin_fd = sockets[1];
  request.extra_env = {{"GIT_EDITOR", "true"}};
  // Nothing the model can print through the shell holds a provider key.
  request.removed_env = hidden_shell_variables();
  auto pid = spawn_process(request);
  ::close(sockets[1]);
  if (!pid) {
    ::close(sockets[0]);
    return base::fail(std::string(kSpawnFailure), std::move(pid.error()));
  }
  shell->pid_ = *pid;
  shell->input_fd_ = sockets[0];
  // Job control gives every command's subshell a process group of its own.
  if (!send_all(shell->input_fd_, fmt::format("set -m\nexec 9>{}\n", shell_quote(control)))) {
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
  if (pid_ < 0 || reaped_ || input_fd_ < 0) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  if (r == pid_) reaped_ = true;
  return false;
}

bool PersistentShell::alive() {
  auto guard = lock_recovering(process_mutex_);
  return alive_locked();
}

void PersistentShell::close() {
  auto exec_guard = lock_recovering(exec_mutex_);
  shutdown();
}

void PersistentShell::shutdown() {
  {
    auto guard = lock_recovering(process_mutex_);
    if (pid_ < 0) return;
    if (input_fd_ >= 0) send_all(input_fd_, "exit\n");
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    }
    close_fd(input_fd_);
    pid_ = -1;
  }
  // The control FIFO belongs to exec; a closed shell's exec never reads it again.
  close_fd(control_read_fd_);
  close_fd(control_hold_fd_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

base::Result<std::optional<ShellExecResult>> PersistentShell::exec(std::string_view command,
                                                                   const std::optional<std::string>& workdir,
                                                                   const ShellLimits& limits,
                                                                   std::stop_token stop) {
  auto exec_guard = lock_recovering(exec_mutex_);
  const std::uint64_t seq = ++sequence_;
  const std::string out_path = (dir_ / fmt::format("stdout-{}", seq)).string();
  const std::string err_path = (dir_ / fmt::format("stderr-{}", seq)).string();
  OutputPipe out;
  OutputPipe err;
  int wake_fd = -1;
  const auto cleanup = [&] {
    close_fd(out.fd);
    close_fd(err.fd);
    close_fd(wake_fd);
    ::unlink(out_path.c_str());
    ::unlink(err_path.c_str());
  };

  logging::log_info(kTarget, "[BASH_EXEC] Starting command execution, timeout={}ms",
                    limits.time_limit.count());
  ShellExecResult result;
  result.start_time_ms = unix_ms();
  const auto started = Clock::now();
  {
    auto guard = lock_recovering(process_mutex_);
    if (!alive_locked() || control_read_fd_ < 0) return std::optional<ShellExecResult>{};
    if (::mkfifo(out_path.c_str(), 0600) != 0 || ::mkfifo(err_path.c_str(), 0600) != 0) {
      const std::string reason = std::strerror(errno);
      cleanup();
      return base::fail("Failed to create command output pipes: " + reason);
    }
    // Opened before the command line is written, so the subshell's redirections never block.
    out.fd = ::open(out_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    err.fd = ::open(err_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (out.fd < 0 || err.fd < 0 || wake_fd < 0) {
      const std::string reason = std::strerror(errno);
      cleanup();
      return base::fail("Failed to open command output pipes: " + reason);
    }
    // The subshell reports its process id (its process group) itself, so a line bash could not
    // parse never names an earlier command's group; entering the directory comes first.
    std::string line = fmt::format("(\necho \"P {} $BASHPID\" >&9; exec 9>&-\n", seq);
    line += workdir ? fmt::format("cd -- {} || exit 1\n", shell_quote(*workdir)) : std::string(":\n");
    line += command;
    line += fmt::format("\n) </dev/null >{} 2>{} &\nwait \"$!\"; echo \"S {} $?\" >&9\n",
                        shell_quote(out_path), shell_quote(err_path), seq);
    if (!send_all(input_fd_, line)) {
      const std::string reason = std::strerror(errno);
      cleanup();
      return base::fail(reason);
    }
  }

  std::stop_callback wake_on_stop(stop, [wake_fd] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
  });

  std::optional<pid_t> group;
  std::optional<std::int32_t> status;
  std::optional<Clock::time_point> status_at;
  std::optional<Clock::time_point> term_at;
  bool killed = false;
  bool term_sent = false;

  const auto read_control = [&] {
    std::array<char, 512> buffer;
    for (;;) {
      const ssize_t n = ::read(control_read_fd_, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      control_buffer_.append(buffer.data(), static_cast<std::size_t>(n));
    }
    std::size_t end;
    while ((end = control_buffer_.find('\n')) != std::string::npos) {
      const std::string entry = control_buffer_.substr(0, end);
      control_buffer_.erase(0, end + 1);
      const auto parts = base::unicode::split_whitespace(entry);
      if (parts.size() != 3 || parts[1] != std::to_string(seq)) continue;
      std::int64_t value = 0;
      const auto [p, ec] = std::from_chars(parts[2].data(), parts[2].data() + parts[2].size(), value);
      if (ec != std::errc{} || p != parts[2].data() + parts[2].size()) continue;
      if (parts[0] == "P" && value > 0) group = static_cast<pid_t>(value);
      if (parts[0] == "S") {
        status = static_cast<std::int32_t>(value);
        status_at = Clock::now();
      }
    }
  };

  const auto interrupt = [&](bool silence, bool cancel) {
    if (result.interrupted) return;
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
    term_at = Clock::now();
  };

  for (;;) {
    const auto now = Clock::now();
    const bool outputs_ended = out.ended && err.ended;
    if (status && (outputs_ended || now - *status_at >= limits.drain_grace)) break;
    if (!status && killed && now - *term_at >= 2 * limits.kill_grace) break;
    // A command that ended the shell itself leaves no status to wait for.
    if (!status && outputs_ended && !alive()) break;
    if (!result.interrupted && !status) {
      if (stop.stop_requested()) {
        interrupt(false, true);
      } else if (now - started >= limits.time_limit) {
        interrupt(false, false);
      } else if (out.output.size() == 0 && err.output.size() == 0 && now - started >= limits.silence_limit) {
        interrupt(true, false);
      }
    }
    if (result.interrupted && !killed) {
      // A group not yet reported gets its TERM as soon as it is.
      if (group && !term_sent) {
        logging::log_warn(kTarget, "[BASH_EXEC] Ending process group {}", *group);
        ::kill(-*group, SIGTERM);
        term_sent = true;
      } else if (now - *term_at >= limits.kill_grace) {
        if (group && group_exists(*group)) ::kill(-*group, SIGKILL);
        killed = true;
      }
      if (group && !group_exists(*group)) killed = true;
    }

    std::chrono::milliseconds wait = std::chrono::milliseconds(100);
    const auto cap = [&](Clock::duration left) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left);
      if (ms < wait) wait = ms < std::chrono::milliseconds(0) ? std::chrono::milliseconds(0) : ms;
    };
    if (!result.interrupted) {
      cap(limits.time_limit - (now - started));
      if (out.output.size() == 0 && err.output.size() == 0) cap(limits.silence_limit - (now - started));
    } else {
      wait = std::min(wait, std::chrono::milliseconds(10));
    }
    if (status) cap(limits.drain_grace - (now - *status_at));

    std::array<pollfd, 4> fds{};
    nfds_t count = 0;
    fds[count++] = {control_read_fd_, POLLIN, 0};
    fds[count++] = {wake_fd, POLLIN, 0};
    const nfds_t first_output = count;
    if (!out.ended) fds[count++] = {out.fd, POLLIN, 0};
    if (!err.ended) fds[count++] = {err.fd, POLLIN, 0};
    const int ready = ::poll(fds.data(), count, static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) break;
    read_control();
    for (nfds_t k = first_output; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      OutputPipe& pipe = fds[k].fd == out.fd ? out : err;
      // A hang-up with nothing left to read is the end: every writer has closed.
      if (!pipe.drain() && (fds[k].revents & (POLLHUP | POLLERR)) != 0) pipe.ended = true;
    }
  }
  out.drain();
  err.drain();

  result.stdout_text = out.output.text();
  result.stderr_text = err.output.text();
  result.exit_code = result.interrupted ? 143 : status.value_or(0);
  result.end_time_ms = unix_ms();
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

base::Result<std::shared_ptr<PersistentShell>> ShellRegistry::acquire(const std::string& key,
                                                                      const std::string& start_dir) {
  std::shared_ptr<PersistentShell> dropped;  // closed after the lock is released
  auto guard = lock_recovering(mutex_);
  const auto now = Clock::now();
  if (auto it = shells_.find(key); it != shells_.end()) {
    if (it->second.shell->alive()) {
      it->second.last_used = now;
      return it->second.shell;
    }
    dropped = std::move(it->second.shell);
    shells_.erase(it);
  }
  if (shells_.size() >= kEvictionThreshold) {
    std::erase_if(shells_, [&](const auto& item) { return now - item.second.last_used >= kIdleLimit; });
  }
  auto shell = PersistentShell::start(start_dir);
  if (!shell) return std::unexpected(std::move(shell.error()));
  shells_[key] = Entry{*shell, now};
  return *shell;
}

void ShellRegistry::replace(const std::string& key, const std::shared_ptr<PersistentShell>& shell,
                            const std::string& start_dir) {
  auto guard = lock_recovering(mutex_);
  shell->close();
  // A queued call may already have started the successor; that one stays.
  const auto it = shells_.find(key);
  if (it != shells_.end() && it->second.shell != shell) return;
  if (it != shells_.end()) shells_.erase(it);
  if (auto fresh = PersistentShell::start(start_dir)) shells_[key] = Entry{*fresh, Clock::now()};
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
