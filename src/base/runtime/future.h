// The one-time result of a task run on a pool. A task that throws ends "panicked": its result is
// a JoinError with the exception's message ("unknown panic payload" when it held none), so no
// exception crosses from a pool thread to its waiter. A Future may be dropped while its task
// runs; the task then finishes on its own and its result is discarded.
#pragma once

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/runtime/clock.h"

namespace libdrov::base::runtime {

struct JoinError {
  std::string message;
  friend bool operator==(const JoinError&, const JoinError&) = default;
};

template <class T>
using JoinResult = std::expected<T, JoinError>;

// Ready: the result can be taken. TimedOut and Cancelled leave the task running.
enum class WaitStatus { Ready, TimedOut, Cancelled };

namespace detail {

template <class T>
struct FutureState {
  std::mutex mutex;
  std::condition_variable_any ready_cv;
  std::optional<JoinResult<T>> result;  // guarded by mutex

  void complete(JoinResult<T> value) {
    {
      std::lock_guard lock(mutex);
      result.emplace(std::move(value));
    }
    ready_cv.notify_all();
  }
};

// The message a caught exception carries, for JoinError.
std::string current_panic_message();

}  // namespace detail

template <class T>
class Future {
 public:
  Future() = default;
  explicit Future(std::shared_ptr<detail::FutureState<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }

  bool is_ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

  // Waits on the steady clock until the result is there, `deadline` passes or `stop` is
  // requested, whichever comes first.
  WaitStatus wait_until(Instant deadline, std::stop_token stop = {}) const {
    std::unique_lock lock(state_->mutex);
    if (state_->ready_cv.wait_until(lock, stop, deadline, [&] { return state_->result.has_value(); })) {
      return WaitStatus::Ready;
    }
    return stop.stop_requested() ? WaitStatus::Cancelled : WaitStatus::TimedOut;
  }

  WaitStatus wait_for(Duration timeout, std::stop_token stop = {}) const {
    return wait_until(std::chrono::steady_clock::now() + timeout, stop);
  }

  // Waits without a deadline; Cancelled only through `stop`.
  WaitStatus wait(std::stop_token stop = {}) const {
    std::unique_lock lock(state_->mutex);
    if (state_->ready_cv.wait(lock, stop, [&] { return state_->result.has_value(); }))
      return WaitStatus::Ready;
    return WaitStatus::Cancelled;
  }

  // Only after a wait returned Ready (or is_ready()); takes the result out once.
  JoinResult<T> take() {
    std::lock_guard lock(state_->mutex);
    JoinResult<T> value = std::move(*state_->result);
    state_->result.reset();
    return value;
  }

  // Blocks until the task ends and takes its result.
  JoinResult<T> join() {
    wait();
    return take();
  }

 private:
  std::shared_ptr<detail::FutureState<T>> state_;
};

// Wraps `fn` into a body that runs it, catches what it throws, and completes the state.
template <class F, class R = std::invoke_result_t<F>>
auto package_task(F fn) {
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto state = std::make_shared<detail::FutureState<Value>>();
  auto body = [state, fn = std::move(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        state->complete(Value{});
      } else {
        state->complete(fn());
      }
    } catch (...) {
      state->complete(std::unexpected(JoinError{detail::current_panic_message()}));
    }
  };
  return std::pair{std::move(body), Future<Value>(state)};
}

}  // namespace libdrov::base::runtime
