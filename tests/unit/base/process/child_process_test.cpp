#include "base/process/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/process/live_children.h"
#include "base/process/pipe_io.h"
#include "base/process/process_table.h"

namespace libdrov::base::process {
namespace {

using namespace std::chrono_literals;
using runtime::Wait;

// A bound only so that a fault fails the test instead of hanging it.
constexpr auto kPatience = 30s;

ChildProcess start(std::vector<std::string> argv, ChildRequest request = {}) {
  request.argv = std::move(argv);
  if (request.stdout_stream.kind == Stdio::Kind::Null) request.stdout_stream = Stdio::pipe();
  auto child = ChildProcess::start(request);
  EXPECT_TRUE(child.has_value()) << child.error().message;
  return std::move(*child);
}

// The child's standard output up to and including its first line feed (or its end).
std::string read_line(ChildProcess& child) {
  std::string text;
  std::array<char, 256> buffer{};
  (void)read_until_end(child.stdout_pipe().get(), buffer, Wait::within(kPatience),
                       [&](std::string_view bytes) {
                         text += bytes;
                         return text.find('\n') == std::string::npos;
                       });
  return text;
}

std::string read_all(ChildProcess& child) {
  std::string text;
  std::array<char, 256> buffer{};
  const IoResult read =
      read_until_end(child.stdout_pipe().get(), buffer, Wait::within(kPatience), [&](std::string_view bytes) {
        text += bytes;
        return true;
      });
  EXPECT_EQ(read.end, IoEnd::Done);
  return text;
}

bool is_live(pid_t pid) {
  for (const ProcessEntry& entry : list_processes()) {
    if (entry.pid == pid) return entry.live();
  }
  return false;
}

// Every process of `group` (and `others`) has ended, within a bound: KILL is delivered
// asynchronously, so a process may take a moment to go.
void expect_all_gone(pid_t group, const std::vector<pid_t>& others, const char* name) {
  EXPECT_TRUE(wait_groups_gone(std::span(&group, 1), std::chrono::steady_clock::now() + kPatience)) << name;
  for (pid_t pid : others) {
    for (auto until = std::chrono::steady_clock::now() + kPatience;
         is_live(pid) && std::chrono::steady_clock::now() < until;) {
      std::this_thread::yield();
    }
    EXPECT_FALSE(is_live(pid)) << name << ": pid " << pid << " survived";
  }
}

pid_t parse_pid(const std::string& line) { return static_cast<pid_t>(std::atoi(line.c_str())); }

// Waits, within the patience, until the process table shows `pid` in `state`.
bool shows_state(pid_t pid, char state) {
  const auto shown = [&] {
    return std::ranges::any_of(list_processes(),
                               [&](const ProcessEntry& e) { return e.pid == pid && e.state == state; });
  };
  for (const auto until = std::chrono::steady_clock::now() + kPatience; !shown();) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

struct Case {
  const char* name;
  std::vector<std::string> argv;
  // What the test does with the running child: its status, and the pids it learnt that must
  // be gone too.
  std::function<ExitStatus(ChildProcess&, std::vector<pid_t>&)> drive;
  ExitStatus expected;
};

TEST(ChildProcess, EndsAndIsReapedWithItsWholeGroup) {
  const std::vector<Case> cases = {
      {"exit code",
       {"sh", "-c", "exit 3"},
       [](ChildProcess& c, auto&) { return *c.wait(Wait::within(kPatience)); },
       {3, 0}},
      {"death by signal",
       {"sh", "-c", "kill -USR1 $$"},
       [](ChildProcess& c, auto&) { return *c.wait(Wait::within(kPatience)); },
       {-1, SIGUSR1}},
      {"TERM ends a plain child at once",
       {"sh", "-c", "echo ready; exec sleep 300"},
       [](ChildProcess& c, auto&) {
         read_line(c);
         return c.terminate(kPatience);
       },
       {-1, SIGTERM}},
      {"a child that ignores TERM is KILLed after the grace",
       {"sh", "-c", "trap '' TERM; echo ready; exec sleep 300"},
       [](ChildProcess& c, auto&) {
         read_line(c);
         return c.terminate(100ms);
       },
       {-1, SIGKILL}},
      {"a grandchild that ignores TERM goes with the group",
       {"sh", "-c", "(trap '' TERM; exec sleep 300) & echo $!; wait"},
       [](ChildProcess& c, std::vector<pid_t>& others) {
         others.push_back(parse_pid(read_line(c)));
         return c.terminate(100ms);
       },
       {-1, SIGTERM}},
      {"a grandchild left behind by a child that exited goes with it",
       {"sh", "-c", "sleep 300 & echo $!"},
       [](ChildProcess& c, std::vector<pid_t>& others) {
         others.push_back(parse_pid(read_line(c)));
         return *c.wait(Wait::within(kPatience));
       },
       {0, 0}},
      {"deadline reached while reading",
       {"sh", "-c", "echo ready; exec sleep 300"},
       [](ChildProcess& c, auto&) {
         std::array<char, 64> buffer{};
         std::string seen;
         const IoResult read =
             read_until_end(c.stdout_pipe().get(), buffer, Wait::within(50ms), [&](std::string_view bytes) {
               seen += bytes;
               return true;
             });
         EXPECT_EQ(read.end, IoEnd::TimedOut);
         EXPECT_EQ(seen, "ready\n");
         EXPECT_FALSE(c.wait(Wait::within(10ms)).has_value()) << "a wait past its deadline";
         return c.terminate(kPatience);
       },
       {-1, SIGTERM}},
      {"stop requested while reading",
       {"sh", "-c", "echo ready; exec sleep 300"},
       [](ChildProcess& c, auto&) {
         std::stop_source stop;
         std::jthread stopper;
         std::array<char, 64> buffer{};
         const IoResult read = read_until_end(
             c.stdout_pipe().get(), buffer, Wait::within(kPatience, stop.get_token()), [&](std::string_view) {
               // Requested from elsewhere while the read waits.
               stopper = std::jthread([&stop] { stop.request_stop(); });
               return true;
             });
         EXPECT_EQ(read.end, IoEnd::Cancelled);
         EXPECT_FALSE(c.wait(Wait::within(kPatience, stop.get_token())).has_value()) << "a stopped wait";
         return c.terminate(kPatience);
       },
       {-1, SIGTERM}},
      {"a closed output ends the read while the child runs on",
       {"sh", "-c", "echo bye; exec >&-; exec sleep 300"},
       [](ChildProcess& c, auto&) {
         EXPECT_EQ(read_all(c), "bye\n");
         EXPECT_FALSE(c.try_wait().has_value()) << "still running";
         return c.terminate(kPatience);
       },
       {-1, SIGTERM}},
      {"standard input",
       {"sh", "-c", "read line; echo \"got $line\"; read rest || echo eof"},
       [](ChildProcess& c, auto&) {
         EXPECT_EQ(write_all(c.stdin_pipe().get(), "hello\n", Wait::within(kPatience)).end, IoEnd::Done);
         c.stdin_pipe().reset();
         EXPECT_EQ(read_all(c), "got hello\neof\n");
         const ExitStatus status = *c.wait(Wait::within(kPatience));
         // A write to a child that has gone fails; it does not end this process.
         return status;
       },
       {0, 0}},
  };
  for (const Case& c : cases) {
    ChildRequest request;
    request.stdin_stream = Stdio::pipe();
    ChildProcess child = start(c.argv, request);
    const pid_t group = child.pid();
    ASSERT_GT(group, 0) << c.name;
    std::vector<pid_t> others;
    EXPECT_EQ(c.drive(child, others), c.expected) << c.name;
    EXPECT_EQ(child.pid(), -1) << c.name << ": reaped";
    EXPECT_EQ(child.try_wait(), c.expected) << c.name << ": the status stays";
    expect_all_gone(group, others, c.name);
  }
}

TEST(ChildProcess, GoingWhileRunningEndsTheGroup) {
  pid_t group = -1;
  pid_t grandchild = -1;
  {
    ChildProcess child = start({"sh", "-c", "sleep 300 & echo $!; exec sleep 300"});
    group = child.pid();
    grandchild = parse_pid(read_line(child));
  }
  expect_all_gone(group, {grandchild}, "destroyed");

  ChildProcess first = start({"sh", "-c", "echo ready; exec sleep 300"});
  group = first.pid();
  read_line(first);
  first = start({"true"});
  expect_all_gone(group, {}, "replaced by assignment");
  EXPECT_EQ(first.wait({}), (ExitStatus{0, 0}));
}

// A child that ignores TERM and keeps writing into its scratch directory: however the child is
// reaped, the directory goes once its group is killed, and a directory given to no child stays.
TEST(ChildProcess, ScratchDirectoryGoesWhenTheChildIsReaped) {
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "scratch-dirs";
  std::filesystem::create_directories(root);
  const std::vector<std::pair<const char*, std::function<void(ChildProcess&)>>> ways = {
      {"terminated", [](ChildProcess& child) { (void)child.terminate(20ms); }},
      {"destroyed", [](ChildProcess& child) { ChildProcess gone = std::move(child); }},
      {"replaced", [](ChildProcess& child) { child = start({"true"}); }},
  };
  for (const auto& [name, reap] : ways) {
    const std::filesystem::path dir = root / name;
    std::filesystem::create_directories(dir);
    ChildRequest request;
    request.scratch_dir = dir;
    request.set_env.emplace_back("SCRATCH", dir.string());
    ChildProcess child = start({"sh", "-c",
                                "trap '' TERM; touch \"$SCRATCH/first\"; echo ready; "
                                "while :; do touch \"$SCRATCH/more\"; sleep 0.01; done"},
                               request);
    const pid_t group = child.pid();
    EXPECT_EQ(read_line(child), "ready\n") << name;
    EXPECT_TRUE(std::filesystem::exists(dir / "first")) << name;
    reap(child);
    expect_all_gone(group, {}, name);
    EXPECT_FALSE(std::filesystem::exists(dir)) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(root));
  std::filesystem::remove_all(root);
}

// A thread that starts a child while the host's exit is ending its children must not leave one
// running behind it. In a process of its own, a child that ignores TERM says when it got it (so
// the exit handler is running and holds on for its grace); a second thread then starts another
// child, and the exit ends. No process of that second child may survive.
TEST(ChildProcess, AChildStartedWhileTheHostExitsDoesNotOutliveIt) {
  const std::string marker = "drovane-started-at-exit-" + std::to_string(::getpid());
  const pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    ChildRequest request;
    request.argv = {"sh", "-c", "trap 'echo term' TERM; echo ready; while :; do sleep 0.05; done"};
    request.stdout_stream = Stdio::pipe();
    auto first = ChildProcess::start(request);
    if (!first) ::_exit(2);
    std::string seen;
    const auto read_until = [&](std::string_view text) {
      std::array<char, 64> buffer{};
      (void)read_until_end(first->stdout_pipe().get(), buffer, Wait::within(kPatience),
                           [&](std::string_view bytes) {
                             seen += bytes;
                             return seen.find(text) == std::string::npos;
                           });
      return seen.find(text) != std::string::npos;
    };
    if (!read_until("ready\n")) ::_exit(3);
    std::thread starter([&] {
      if (!read_until("term\n")) return;
      ChildRequest late;
      late.argv = {"sh", "-c", "sleep 300; : " + marker};
      (void)ChildProcess::start(late);
    });
    starter.detach();
    LiveChildren::shared().end_all(1000ms);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(host, &status, 0), host);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::vector<ProcessEntry> survivors = live_processes_matching(marker);
  for (const ProcessEntry& entry : survivors) ::kill(-entry.group, SIGKILL);
  EXPECT_TRUE(survivors.empty()) << survivors.front().command_line;
}

// A stopped child (one sent SIGSTOP, or a command that stopped itself to wait) would
// sit on the TERM of the host's exit until the KILL: the grace is for its clean-up, which it only
// runs once continued. In a process of its own, the host ends a child that has stopped itself.
TEST(ChildProcess, AStoppedChildCleansUpAtTheHostsExit) {
  const std::filesystem::path mark =
      std::filesystem::path(::testing::TempDir()) / ("cleaned-at-exit-" + std::to_string(::getpid()));
  std::filesystem::remove(mark);
  const pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    ChildRequest request;
    request.argv = {"sh", "-c", "trap 'echo cleaned > \"$MARK\"; exit 0' TERM; echo ready; kill -STOP $$"};
    request.set_env = {{"MARK", mark.string()}};
    request.stdout_stream = Stdio::pipe();
    auto child = ChildProcess::start(request);
    if (!child) ::_exit(2);
    const pid_t pid = child->pid();
    if (read_line(*child) != "ready\n") ::_exit(3);
    if (!shows_state(pid, 'T')) ::_exit(4);
    LiveChildren::shared().end_all(kPatience);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(host, &status, 0), host);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(std::filesystem::exists(mark)) << "the child was killed without its clean-up";
  std::filesystem::remove(mark);
}

// A process whose main thread has ended while another thread runs on is listed in the state of
// that thread, as a zombie, though it lives. One that ignores TERM must still get the KILL of the
// host's exit. Its threads are counted in /proc once the host has gone.
TEST(ChildProcess, AProcessWhoseMainThreadEndedDoesNotOutliveTheHost) {
  constexpr const char* kMainThreadEnds =
      "import ctypes, signal, threading, time\n"
      "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
      "threading.Thread(target=time.sleep, args=(300,)).start()\n"
      "print('ready', flush=True)\n"
      "ctypes.CDLL(None).pthread_exit(None)\n";
  auto report = make_pipe();
  ASSERT_TRUE(report.has_value());
  const pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    ChildRequest request;
    request.argv = {"python3", "-c", kMainThreadEnds};
    request.stdout_stream = Stdio::pipe();
    auto child = ChildProcess::start(request);
    if (!child) ::_exit(2);
    const pid_t pid = child->pid();
    if (read_line(*child) != "ready\n") ::_exit(3);
    // Its main thread is gone once its entry shows a zombie.
    if (!shows_state(pid, 'Z')) ::_exit(4);
    if (::write(report->write.get(), &pid, sizeof pid) != sizeof pid) ::_exit(5);
    LiveChildren::shared().end_all(100ms);
    ::_exit(0);
  }
  report->write.reset();
  pid_t pid = -1;
  const ssize_t got = ::read(report->read.get(), &pid, sizeof pid);
  int status = 0;
  ASSERT_EQ(::waitpid(host, &status, 0), host);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof pid));
  std::error_code ec;
  const auto threads =
      std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec),
                    std::filesystem::directory_iterator());
  if (threads > 1) ::kill(pid, SIGKILL);
  EXPECT_LE(threads, 1) << "a thread of the process outlived the host";
}

TEST(ChildProcess, WritingToAChildThatHasGoneFails) {
  ChildRequest request;
  request.stdin_stream = Stdio::pipe();
  ChildProcess child = start({"true"}, request);
  EXPECT_EQ(child.wait(Wait::within(kPatience)), (ExitStatus{0, 0}));
  const IoResult wrote = write_all(child.stdin_pipe().get(), "late\n", Wait::within(kPatience));
  EXPECT_EQ(wrote.end, IoEnd::Failed);
  EXPECT_EQ(wrote.error, EPIPE);
}

// libcurl opens its sockets (and the pair that wakes a transfer) without close-on-exec. A child
// that held a copy would keep such a connection open after the host has closed it, for as long
// as the child (a persistent shell, say) lives: its peer would never see the end.
TEST(ChildProcess, ADescriptorWithoutCloseOnExecStaysWithTheHost) {
  int pair[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  OwnedFd host_end(pair[0]);
  OwnedFd peer(pair[1]);
  ChildProcess child = start({"sh", "-c", "echo ready; exec sleep 300"});
  EXPECT_EQ(read_line(child), "ready\n");
  host_end.reset();
  std::array<char, 16> buffer{};
  const StopWaker no_stop({});
  const IoResult read = read_some(peer.get(), buffer, Wait::within(kPatience), no_stop);
  EXPECT_EQ(read.end, IoEnd::Done) << "the peer saw no end while the child ran";
  EXPECT_EQ(read.bytes, 0u);
  EXPECT_EQ(child.terminate(kPatience), (ExitStatus{-1, SIGTERM}));
}

TEST(ChildProcess, EnvironmentAndWorkingDirectory) {
  const std::filesystem::path dir = std::filesystem::current_path() / "child-cwd";
  std::filesystem::create_directories(dir);
  ::setenv("DROVANE_CHILD_KEPT", "kept", 1);
  ::setenv("DROVANE_CHILD_DROPPED", "dropped", 1);
  ::setenv("DROVANE_CHILD_REPLACED", "old", 1);
  struct EnvCase {
    const char* name;
    bool inherit;
    std::string expected;
  };
  const EnvCase cases[] = {
      {"inherited, with changes", true, "kept||new|" + dir.string() + "\n"},
      {"from nothing", false, "||new|" + dir.string() + "\n"},
  };
  for (const EnvCase& c : cases) {
    ChildRequest request;
    request.workdir = dir.string();
    request.inherit_env = c.inherit;
    request.set_env = {{"DROVANE_CHILD_REPLACED", "new"}};
    request.unset_env = {"DROVANE_CHILD_DROPPED"};
    ChildProcess child = start(
        {"/bin/sh", "-c",
         R"sh(echo "$DROVANE_CHILD_KEPT|$DROVANE_CHILD_DROPPED|$DROVANE_CHILD_REPLACED|$(/bin/pwd -P)")sh"},
        request);
    EXPECT_EQ(read_all(child), c.expected) << c.name;
    EXPECT_EQ(child.wait({}), (ExitStatus{0, 0})) << c.name;
  }
  ::unsetenv("DROVANE_CHILD_KEPT");
  ::unsetenv("DROVANE_CHILD_DROPPED");
  ::unsetenv("DROVANE_CHILD_REPLACED");
}

TEST(ChildProcess, DefaultSignalsAndTheGivenDescriptors) {
  // The host ignores SIGINT here; the child must not inherit that, nor a blocked signal.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &previous);
  sigset_t blocked;
  sigset_t old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
  auto ends = make_pipe();
  ASSERT_TRUE(ends.has_value());
  ChildRequest request;
  request.stdout_stream = Stdio::from(ends->write.get());
  ChildProcess child =
      start({"sh", "-c", "exec grep -E '^(SigIgn|SigBlk|NSpgid)' /proc/self/status"}, request);
  const int child_pid = child.pid();
  ends->write.reset();
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGINT, &previous, nullptr);
  std::string text;
  std::array<char, 512> buffer{};
  (void)read_until_end(ends->read.get(), buffer, Wait::within(kPatience), [&](std::string_view bytes) {
    text += bytes;
    return true;
  });
  EXPECT_EQ(child.wait({}), (ExitStatus{0, 0}));
  // Hexadecimal masks, bit n-1 for signal n. The C library's own real-time signals (32 and 33)
  // are left as it sets them in every child it starts.
  const auto mask = [&](std::string_view name) {
    const std::size_t at = text.find(name);
    return at == std::string::npos ? ~0ull : std::strtoull(text.c_str() + at + name.size(), nullptr, 16);
  };
  constexpr unsigned long long kStandardSignals = 0x7fffffffull;
  EXPECT_EQ(mask("SigIgn:\t") & kStandardSignals, 0u) << text;
  EXPECT_EQ(mask("SigBlk:\t") & kStandardSignals, 0u) << text;
  const auto field = [&](std::string_view name) {
    const std::size_t at = text.find(name);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + name.size());
  };
  EXPECT_EQ(field("NSpgid:\t"), child_pid) << "the child leads its own group";
}

// The host may run in a terminal. A child has none: a command that reads /dev/tty (a password
// prompt, say) fails at once instead of stopping in a background group until its time limit.
TEST(ChildProcess, AChildHasNoTerminalToWaitOn) {
  const pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    // A session of its own whose controlling terminal is a new pseudo-terminal, as a host started
    // from a terminal has one.
    if (::setsid() < 0) ::_exit(2);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) ::_exit(3);
    const int terminal = ::open(::ptsname(master), O_RDWR);
    if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) ::_exit(4);
    ChildRequest request;
    request.argv = {"sh", "-c",
                    "if read -r line < /dev/tty; then echo read; else echo refused; fi 2>/dev/null"};
    request.stdout_stream = Stdio::pipe();
    auto child = ChildProcess::start(request);
    if (!child) ::_exit(5);
    std::string text;
    std::array<char, 64> buffer{};
    const IoResult read = read_until_end(child->stdout_pipe().get(), buffer, Wait::within(kPatience),
                                         [&](std::string_view bytes) {
                                           text += bytes;
                                           return true;
                                         });
    if (read.end != IoEnd::Done) ::_exit(6);  // stopped on the terminal
    ::_exit(text == "refused\n" ? 0 : 7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(host, &status, 0), host);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit " << WEXITSTATUS(status);
}

TEST(ChildProcess, StartFailuresAreValues) {
  struct FailCase {
    const char* name;
    ChildRequest request;
    std::string expected;
  };
  ChildRequest missing_dir;
  missing_dir.argv = {"true"};
  missing_dir.workdir = "/nonexistent-child-dir";
  ChildRequest bad_fd;
  bad_fd.argv = {"true"};
  bad_fd.stdout_stream = Stdio::from(-1);
  ChildRequest nul_env;
  nul_env.argv = {"true"};
  nul_env.set_env = {{"A", std::string("b\0c", 3)}};
  const FailCase cases[] = {
      {"no argv", {}, "no program to start"},
      // The system would cut these at the NUL, and the child would run with less than was asked.
      {"NUL in an argument", {.argv = {"echo", std::string("a\0b", 3)}}, "Invalid argument"},
      {"NUL in the environment", nul_env, "Invalid argument"},
      {"program not on PATH", {.argv = {"drovane-no-such-program"}}, "No such file or directory"},
      {"missing working directory", missing_dir, "No such file or directory"},
      {"no descriptor", bad_fd, "Bad file descriptor"},
  };
  for (const FailCase& c : cases) {
    auto child = ChildProcess::start(c.request);
    ASSERT_FALSE(child.has_value()) << c.name;
    EXPECT_EQ(child.error().message, c.expected) << c.name;
  }
}

TEST(OwnedFd, ClosesOnceAndHandsOver) {
  auto ends = make_pipe();
  ASSERT_TRUE(ends.has_value());
  const int read_fd = ends->read.get();
  EXPECT_NE(::fcntl(read_fd, F_GETFD) & FD_CLOEXEC, 0);
  OwnedFd moved = std::move(ends->read);
  EXPECT_FALSE(ends->read.valid());
  EXPECT_EQ(moved.get(), read_fd);
  const int released = moved.release();
  EXPECT_FALSE(moved.valid());
  EXPECT_GE(::fcntl(released, F_GETFD), 0) << "release() keeps the descriptor open";
  moved.reset(released);
  moved.reset();
  EXPECT_EQ(::fcntl(released, F_GETFD), -1) << "reset() closes it";
}

}  // namespace
}  // namespace libdrov::base::process
