#include "llm/tools/mcp/stdio_transport.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/framing/lines.h"
#include "base/process/spawn.h"
#include "base/unicode.h"
#include "logging/logging.h"

namespace libdrov::llm::tools::mcp {
namespace {

constexpr std::size_t kReadChunk = 8192;
// A line longer than this from a server is a fault of the server, not a message.
constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

// Writing to a server that has gone must fail with EPIPE rather than end this process.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      ::signal(SIGPIPE, SIG_IGN);
    }
  });
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads `fd` until its end (or until `wake` becomes readable) and hands each line to `on_line`.
template <typename OnLine>
void read_lines(int fd, int wake, OnLine on_line) {
  base::framing::LineDecoder decoder(kMaxLineBytes);
  std::vector<std::string> lines;
  char buffer[kReadChunk];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents != 0 && (fds[0].revents & POLLIN) == 0)) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    lines.clear();
    if (!decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)), lines)) {
      on_line(std::nullopt);
      return;
    }
    for (auto& line : lines) on_line(std::move(line));
  }
  lines.clear();
  if (decoder.finish(lines)) {
    for (auto& line : lines) on_line(std::move(line));
  }
}

// Waits up to `limit` for the child to end; true when it was reaped.
bool reap_within(pid_t pid, int pidfd, std::chrono::milliseconds limit) {
  int status = 0;
  if (pidfd >= 0) {
    pollfd fds{pidfd, POLLIN, 0};
    const auto until = Clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      const int ready = ::poll(&fds, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
      if (ready < 0 && errno == EINTR) continue;
      break;
    }
  }
  pid_t r;
  while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  return r == pid || (r < 0 && errno == ECHILD);
}

}  // namespace

StdioTransport::StdioTransport(std::string command, std::vector<std::string> args,
                               std::map<std::string, std::string> env, std::chrono::milliseconds grace)
    : command_(std::move(command)), args_(std::move(args)), env_(std::move(env)), grace_(grace) {}

StdioTransport::~StdioTransport() { release(); }

base::Result<void> StdioTransport::start(const Wait&) {
  if (pid_ > 0 || stdout_reader_.joinable()) return base::fail("Transport already started");
  ignore_sigpipe_once();
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int wake[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err, wake}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      ::pipe2(wake, O_CLOEXEC) != 0) {
    const std::string text = std::strerror(errno);
    close_all();
    return base::fail("Failed to spawn MCP server: " + text);
  }
  base::process::SpawnRequest request;
  request.argv.push_back(command_);
  request.argv.insert(request.argv.end(), args_.begin(), args_.end());
  request.stdin_fd = in[0];
  request.stdout_fd = out[1];
  request.stderr_fd = err[1];
  request.close_other_fds = true;
  for (const auto& [name, value] : env_) request.extra_env.emplace_back(name, value);
  auto pid = base::process::spawn_process(request);
  if (!pid) {
    close_all();
    return base::fail("Failed to spawn MCP server: " + pid.error().message);
  }
  pid_ = *pid;
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  stdin_fd_ = in[1];
  // Non-blocking, so that a server that stops reading cannot hold a write past its deadline.
  ::fcntl(stdin_fd_, F_SETFL, ::fcntl(stdin_fd_, F_GETFL) | O_NONBLOCK);
  wake_read_fd_ = wake[0];
  wake_write_fd_ = wake[1];
  const int out_fd = out[0];
  const int err_fd = err[0];
  const int wake_fd = wake_read_fd_;
  stdout_reader_ = std::jthread([this, out_fd, wake_fd] {
    read_lines(out_fd, wake_fd, [this](std::optional<std::string> line) {
      if (!line) {
        inbox_.finish(base::Error("Failed to read from MCP Stdio: line too long"));
      } else if (!base::unicode::is_valid_utf8(*line)) {
        inbox_.push_failure(base::Error("Failed to read from MCP Stdio: stream did not contain valid UTF-8"));
      } else {
        inbox_.push(std::move(*line));
      }
    });
    inbox_.finish(base::Error(std::string(kStdioEndedText)));
    ::close(out_fd);
  });
  stderr_reader_ = std::jthread([err_fd, wake_fd] {
    read_lines(err_fd, wake_fd, [](std::optional<std::string> line) {
      if (line && base::unicode::is_valid_utf8(*line)) {
        logging::log_info(kLogTarget, "[MCP_SERVER_LOG] {}", *line);
      }
    });
    ::close(err_fd);
  });
  return {};
}

base::Result<void> StdioTransport::send(const OutgoingMessage& message, const Wait& wait) {
  if (stdin_fd_ < 0) return base::fail(std::string(kNotStartedText));
  std::string bytes = message.text;
  bytes += '\n';
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(stdin_fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return base::fail(std::strerror(errno));
    if (wait.stop.stop_requested()) return base::fail(std::string(kCancelledText));
    const auto now = Clock::now();
    if (now >= wait.deadline) return base::fail(std::string(kTimedOutText));
    // The pipe is full: wait for room in slices, so that a cancellation is seen.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wait.deadline - now).count();
    pollfd fds{stdin_fd_, POLLOUT, 0};
    (void)::poll(&fds, 1, static_cast<int>(std::min<std::int64_t>(left, 100)));
  }
  return {};
}

base::Result<std::string> StdioTransport::receive(std::uint64_t current_id, const Wait& wait) {
  if (pid_ < 0 && !stdout_reader_.joinable()) return base::fail(std::string(kNotStartedText));
  return inbox_.pop(current_id, wait);
}

void StdioTransport::close() { release(); }

void StdioTransport::release() {
  if (pid_ > 0 || stdout_reader_.joinable()) inbox_.finish(base::Error(std::string(kStdioEndedText)));
  close_fd(stdin_fd_);
  if (pid_ > 0) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    bool reaped = reap_within(pid_, pidfd, grace_);
    if (!reaped) {
      ::kill(-pid_, SIGTERM);
      reaped = reap_within(pid_, pidfd, grace_);
    }
    if (!reaped) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    // Helpers the server started in its group go with it.
    ::kill(-pid_, SIGKILL);
    if (pidfd >= 0) ::close(pidfd);
    pid_ = -1;
  }
  close_fd(wake_write_fd_);
  if (stdout_reader_.joinable()) stdout_reader_.join();
  if (stderr_reader_.joinable()) stderr_reader_.join();
  close_fd(wake_read_fd_);
}

}  // namespace libdrov::llm::tools::mcp
