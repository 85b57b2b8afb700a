#include "base/process/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/process/owned_fd.h"
#include "base/process/pipe_io.h"

namespace libdrov::base::process {
namespace {

using namespace std::chrono_literals;

// Everything `input` gives, written at once so that one read takes it whole, then the input's
// end; the lines read_lines hands over (none for a line above the limit).
std::vector<std::optional<std::string>> lines_of(const std::string& input, std::size_t limit) {
  auto ends = make_pipe();
  EXPECT_TRUE(ends.has_value());
  EXPECT_EQ(write_all(ends->write.get(), input, runtime::Wait::within(30s)).end, IoEnd::Done);
  ends->write.reset();
  std::vector<std::optional<std::string>> seen;
  read_lines(ends->read, {}, limit, [&](std::optional<std::string> line) {
    seen.push_back(std::move(line));
    return true;
  });
  return seen;
}

TEST(ReadLines, LinesBeforeAnOverlongOneAreHandedOver) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::optional<std::string>> expected;
  };
  const std::vector<Case> cases = {
      {"lines then one too long", "ok\r\n\nfine\n0123456789\nafter\n", {"ok", "", "fine", std::nullopt}},
      {"one too long at the end, unended", "ok\n0123456789", {"ok", std::nullopt}},
      {"too long at once", "0123456789\nafter\n", {std::nullopt}},
      {"at the limit, and an unended last line", "12345678\nlast", {"12345678", "last"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lines_of(c.input, 8), c.expected) << c.name;
  }
}

// The state letter in a /proc stat file opened before, read afresh.
char state_in(const OwnedFd& stat_file) {
  std::array<char, 512> buffer{};
  const ssize_t n = ::pread(stat_file.get(), buffer.data(), buffer.size(), 0);
  const std::string_view stat(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
  const std::size_t close = stat.rfind(')');
  return close == std::string_view::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// A read whose input never ends is ended by its stop only, through an eventfd that wakes its
// poll. With every descriptor in use none can be made, and the stop must still end the read: else
// the thread reading (and whoever joins it) waits for ever. In a process of its own, with its
// descriptors used up, a reader blocked in its poll is stopped.
TEST(ReadLines, AStopEndsTheReadWhenNoDescriptorIsLeft) {
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    auto ends = make_pipe();  // its write end stays open, so no end of input comes
    if (!ends) ::_exit(2);
    std::atomic<pid_t> tid{0};
    std::atomic<bool> go{false};
    std::jthread thread([&](std::stop_token stop) {
      tid = static_cast<pid_t>(::syscall(SYS_gettid));
      while (!go) std::this_thread::yield();
      read_lines(ends->read, std::move(stop), 64, [](std::optional<std::string>) { return true; });
    });
    while (tid == 0) std::this_thread::yield();
    const std::string stat_path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    const OwnedFd stat_file(::open(stat_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!stat_file.valid()) ::_exit(3);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(4);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(5);
    std::vector<int> taken;
    for (int fd; (fd = ::dup(ends->read.get())) >= 0;) taken.push_back(fd);
    if (errno != EMFILE) ::_exit(6);
    go = true;
    // Its only wait is the poll: once it sleeps, the stop comes while the poll waits.
    while (state_in(stat_file) != 'S') std::this_thread::yield();
    // The reader made its waker, or failed to, before it slept. A few descriptors go back now,
    // which it no longer looks for: the sanitizers' runtime needs some to check the thread's end.
    for (int i = 0; i < 8 && !taken.empty(); ++i) {
      ::close(taken.back());
      taken.pop_back();
    }
    thread.request_stop();
    thread.join();
    ::_exit(0);
  }
  OwnedFd ended(static_cast<int>(::syscall(SYS_pidfd_open, reader, 0)));
  ASSERT_TRUE(ended.valid());
  pollfd polled{ended.get(), POLLIN, 0};
  const bool stopped = ::poll(&polled, 1, 30'000) == 1;
  if (!stopped) ::kill(reader, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(stopped) << "the stop did not end the read";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace libdrov::base::process
