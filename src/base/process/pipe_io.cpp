#include "base/process/pipe_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace libdrov::base::process {
namespace {

using Clock = std::chrono::steady_clock;

// How often a poll with nothing to wake it on a stop (no eventfd could be made) looks for one.
constexpr int kStopLookMs = 10;

// The poll() timeout until the deadline, rounded up so that a wait never wakes just before it.
int poll_timeout(const runtime::Wait& wait) {
  if (!wait.has_deadline()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(wait.left()).count();
  return static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
}

}  // namespace

StopWaker::StopWaker(std::stop_token stop) {
  if (!stop.stop_possible()) return;
  event_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (event_.valid()) callback_.emplace(std::move(stop), Wake{event_.get()});
}

void StopWaker::Wake::operator()() const noexcept {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

IoEnd poll_until(std::span<pollfd> fds, const runtime::Wait& wait, const StopWaker& waker) {
  if (fds.size() > kMaxPolled) return IoEnd::Failed;
  std::array<pollfd, kMaxPolled + 1> polled{};
  std::copy(fds.begin(), fds.end(), polled.begin());
  nfds_t count = fds.size();
  if (waker.fd() >= 0) polled[count++] = {waker.fd(), POLLIN, 0};
  for (;;) {
    if (wait.stop.stop_requested()) return IoEnd::Cancelled;
    int timeout = poll_timeout(wait);
    if (waker.fd() < 0 && wait.stop.stop_possible() && (timeout < 0 || timeout > kStopLookMs)) {
      timeout = kStopLookMs;
    }
    const int ready = ::poll(polled.data(), count, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return IoEnd::Failed;
    bool any = false;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      fds[k].revents = polled[k].revents;
      any = any || polled[k].revents != 0;
    }
    if (any) return IoEnd::Done;
    if (ready == 0 && timeout >= 0 && Clock::now() >= wait.deadline) return IoEnd::TimedOut;
  }
}

IoResult read_some(int fd, std::span<char> buffer, const runtime::Wait& wait, const StopWaker& waker) {
  for (;;) {
    pollfd polled{fd, POLLIN, 0};
    const IoEnd waited = poll_until(std::span(&polled, 1), wait, waker);
    if (waited != IoEnd::Done) return {waited, waited == IoEnd::Failed ? errno : 0};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return {IoEnd::Done, 0, static_cast<std::size_t>(n)};
    if (errno != EINTR && errno != EAGAIN) return {IoEnd::Failed, errno};
  }
}

IoResult write_all(int fd, std::string_view data, const runtime::Wait& wait) {
  IoResult result;
  std::optional<StopWaker> waker;  // made only when the descriptor is full
  while (result.bytes < data.size()) {
    const ssize_t n = ::write(fd, data.data() + result.bytes, data.size() - result.bytes);
    if (n > 0) {
      result.bytes += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return {IoEnd::Failed, errno, result.bytes};
    if (!waker) waker.emplace(wait.stop);
    pollfd polled{fd, POLLOUT, 0};
    const IoEnd waited = poll_until(std::span(&polled, 1), wait, *waker);
    if (waited != IoEnd::Done) return {waited, waited == IoEnd::Failed ? errno : 0, result.bytes};
  }
  return result;
}

}  // namespace libdrov::base::process
