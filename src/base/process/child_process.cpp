#include "base/process/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/process/live_children.h"
#include "base/process/pipe_io.h"
#include "base/process/process_table.h"

extern char** environ;

namespace libdrov::base::process {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait without a pidfd (an old kernel) looks whether the child has ended.
constexpr std::chrono::milliseconds kExitPollSlice{10};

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

// Writing to a child that has gone must fail with EPIPE rather than end this process. A handler
// the host installed is left alone.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      ::signal(SIGPIPE, SIG_IGN);
    }
  });
}

// Connects the child's descriptor `target` as `stdio` asks; a pipe's host end goes to `host_end`
// and its child end to `child_end`, which the host closes once the child has started.
int attach(SpawnSetup& setup, const Stdio& stdio, int target, OwnedFd& host_end, OwnedFd& child_end) {
  const bool input = target == STDIN_FILENO;
  switch (stdio.kind) {
    case Stdio::Kind::Null:
      return posix_spawn_file_actions_addopen(&setup.actions_, target, "/dev/null",
                                              input ? O_RDONLY : O_WRONLY, 0);
    case Stdio::Kind::Fd:
      if (stdio.fd < 0) return EBADF;
      return posix_spawn_file_actions_adddup2(&setup.actions_, stdio.fd, target);
    case Stdio::Kind::Pipe: {
      auto ends = make_pipe();
      if (!ends) return errno != 0 ? errno : EMFILE;
      host_end = std::move(input ? ends->write : ends->read);
      child_end = std::move(input ? ends->read : ends->write);
      if (input) {
        // The host's writes are bounded by their Wait, so they must not block on a full pipe.
        ::fcntl(host_end.get(), F_SETFL, ::fcntl(host_end.get(), F_GETFL) | O_NONBLOCK);
        ignore_sigpipe_once();
      }
      return posix_spawn_file_actions_adddup2(&setup.actions_, child_end.get(), target);
    }
  }
  return EINVAL;
}

bool names_variable(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

// The child's environment as "NAME=value" texts; none when it is the host's own, unchanged.
std::optional<std::vector<std::string>> child_environment(const ChildRequest& request) {
  if (request.inherit_env && request.set_env.empty() && request.unset_env.empty()) return std::nullopt;
  std::vector<std::string> env;
  for (char** e = request.inherit_env ? environ : nullptr; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool dropped = std::any_of(request.set_env.begin(), request.set_env.end(),
                                     [&](const auto& item) { return names_variable(entry, item.first); }) ||
                         std::any_of(request.unset_env.begin(), request.unset_env.end(),
                                     [&](const std::string& name) { return names_variable(entry, name); });
    if (!dropped) env.emplace_back(entry);
  }
  for (const auto& [name, value] : request.set_env) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

ExitStatus decode(std::optional<int> wait_status) {
  if (!wait_status) return {};
  if (WIFEXITED(*wait_status)) return {WEXITSTATUS(*wait_status), 0};
  if (WIFSIGNALED(*wait_status)) return {-1, WTERMSIG(*wait_status)};
  return {};
}

// Whether the child has ended (still unreaped); a child no longer ours counts as ended.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid != 0;
}

void wait_until_ended(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

// Whether a text of the request holds a NUL byte: the system would end it there, and the child
// would run with less than was asked (a pattern, a path or a value cut short).
bool holds_nul(const ChildRequest& request) {
  const auto has = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  return std::ranges::any_of(request.argv, has) || has(request.workdir) ||
         std::ranges::any_of(request.unset_env, has) ||
         std::ranges::any_of(request.set_env,
                             [&](const auto& entry) { return has(entry.first) || has(entry.second); });
}

}  // namespace

void park_if_host_exiting() { LiveChildren::shared().park_if_exiting(); }

void remove_scratch_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  try {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  } catch (...) {
    // Out of memory while walking it: the directory stays.
  }
}

ChildRequest piped_child_request(const std::string& program, const std::vector<std::string>& args) {
  ChildRequest request;
  request.argv.push_back(program);
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.stdin_stream = Stdio::pipe();
  request.stdout_stream = Stdio::pipe();
  request.stderr_stream = Stdio::pipe();
  return request;
}

Result<ChildProcess> ChildProcess::start(const ChildRequest& request) {
  if (request.argv.empty()) return fail("no program to start");
  if (holds_nul(request)) return fail(std::strerror(EINVAL));
  SpawnSetup setup;
  if (!setup.ok_) return fail("Failed to prepare process start");
  ChildProcess child;
  OwnedFd child_ends[3];
  int rc = attach(setup, request.stdin_stream, STDIN_FILENO, child.stdin_, child_ends[0]);
  if (rc == 0) rc = attach(setup, request.stdout_stream, STDOUT_FILENO, child.stdout_, child_ends[1]);
  if (rc == 0) rc = attach(setup, request.stderr_stream, STDERR_FILENO, child.stderr_, child_ends[2]);
  // No child holds the host's other descriptors, even those without close-on-exec (libcurl
  // opens its sockets so): a copy would keep a connection the host has closed open for as long
  // as the child, and whatever it starts, lives.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
  if (rc == 0 && !request.workdir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&setup.actions_, request.workdir.c_str());
  }
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr_, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr_, &none);
  // A session of its own, which makes the child lead its own group too and leaves it without a
  // controlling terminal: a command that reads /dev/tty fails at once, where in a background group
  // of the host's terminal it would stop until its time limit.
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&setup.attr_,
                                  POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  }
  if (rc != 0) return fail(std::strerror(rc));

  std::optional<std::vector<std::string>> env = child_environment(request);
  std::vector<char*> envp;
  if (env) envp = pointers(*env);
  std::vector<std::string> args = request.argv;
  std::vector<char*> argv = pointers(args);

  const pid_t pid = LiveChildren::shared().start(
      [&] {
        pid_t started = -1;
        rc = posix_spawnp(&started, argv[0], &setup.actions_, &setup.attr_, argv.data(),
                          env ? envp.data() : environ);
        return rc == 0 ? started : -1;
      },
      request.scratch_dir);
  if (rc != 0) return fail(std::strerror(rc));
  child.pid_ = pid;
  child.scratch_dir_ = request.scratch_dir;
  return child;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) terminate(kDefaultGrace);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      scratch_dir_(std::exchange(other.scratch_dir_, {})),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this == &other) return *this;
  if (pid_ > 0) terminate(kDefaultGrace);
  pid_ = std::exchange(other.pid_, -1);
  status_ = std::exchange(other.status_, std::nullopt);
  scratch_dir_ = std::exchange(other.scratch_dir_, {});
  stdin_ = std::move(other.stdin_);
  stdout_ = std::move(other.stdout_);
  stderr_ = std::move(other.stderr_);
  return *this;
}

ExitStatus ChildProcess::reap() {
  // The leader is not yet reaped, so its id still names this group and no other.
  ::kill(-pid_, SIGKILL);
  status_ = decode(LiveChildren::shared().reap(pid_));
  pid_ = -1;
  remove_scratch_dir(std::exchange(scratch_dir_, {}));
  return *status_;
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0 || !has_ended(pid_)) return std::nullopt;
  return reap();
}

std::optional<ExitStatus> ChildProcess::wait(const runtime::Wait& wait) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  if (!wait.has_deadline() && !wait.stop.stop_possible()) {
    wait_until_ended(pid_);
    return reap();
  }
  OwnedFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  const StopWaker waker(wait.stop);
  for (;;) {
    if (auto ended = try_wait()) return ended;
    IoEnd waited = IoEnd::Failed;
    if (pidfd.valid()) {
      pollfd polled{pidfd.get(), POLLIN, 0};
      waited = poll_until(std::span(&polled, 1), wait, waker);
      if (waited == IoEnd::Failed) pidfd.reset();
    } else {
      // Without a pidfd the child is looked at in slices.
      const runtime::Wait slice{std::min(wait.deadline, Clock::now() + kExitPollSlice), wait.stop};
      waited = poll_until({}, slice, waker);
      if (waited == IoEnd::TimedOut && Clock::now() < wait.deadline) waited = IoEnd::Done;
    }
    switch (waited) {
      case IoEnd::Done:
      case IoEnd::Failed: break;
      case IoEnd::TimedOut:
      case IoEnd::Cancelled: return try_wait();
    }
  }
}

ExitStatus ChildProcess::terminate(std::chrono::milliseconds grace) {
  if (status_) return *status_;
  if (pid_ <= 0) return {};
  const pid_t group = pid_;
  ::kill(-group, SIGTERM);
  // A stopped process would not see its TERM before it is continued.
  ::kill(-group, SIGCONT);
  if (grace > std::chrono::milliseconds::zero())
    (void)wait_groups_gone(std::span(&group, 1), Clock::now() + grace);
  ::kill(-group, SIGKILL);
  wait_until_ended(group);
  return reap();
}

}  // namespace libdrov::base::process
