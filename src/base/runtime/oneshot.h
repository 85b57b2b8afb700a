// A one-shot channel: one value from one sender to one receiver. The receiver learns when the
// sender is dropped without sending (Closed), the sender learns when the receiver is gone
// (send returns false). Both ends may live on different threads.
#pragma once

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/runtime/clock.h"

namespace libdrov::base::runtime {

enum class RecvError { Closed, Cancelled, TimedOut };

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::optional<T> value;      // guarded by mutex
  bool sender_alive = true;    // guarded by mutex
  bool receiver_alive = true;  // guarded by mutex
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { close(); }

  // Hands `value` over; false (value dropped) when the receiver is gone or a value was sent.
  bool send(T value) {
    if (!state_) return false;
    bool delivered = false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_alive && !state_->value) {
        state_->value.emplace(std::move(value));
        delivered = true;
      }
      state_->sender_alive = false;
    }
    state_->cv.notify_all();
    state_.reset();
    return delivered;
  }

  bool receiver_alive() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

 private:
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
    }
    state_->cv.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) hold(std::move(other.state_));
    return *this;
  }
  ~OneShotReceiver() { hold(nullptr); }

  // Waits for the value; Closed when the sender went without sending, Cancelled on `stop`.
  std::expected<T, RecvError> recv(std::stop_token stop = {}) {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, stop, [&] { return state_->value.has_value() || !state_->sender_alive; });
    return take_locked(stop);
  }

  // As recv, with TimedOut once `deadline` (steady clock) passes.
  std::expected<T, RecvError> recv_until(Instant deadline, std::stop_token stop = {}) {
    std::unique_lock lock(state_->mutex);
    if (!state_->cv.wait_until(lock, stop, deadline,
                               [&] { return state_->value.has_value() || !state_->sender_alive; })) {
      if (!stop.stop_requested()) return std::unexpected(RecvError::TimedOut);
    }
    return take_locked(stop);
  }

 private:
  // Lets go of the channel held, so that its sender sees the receiver gone, and holds `state`.
  void hold(std::shared_ptr<detail::OneShotState<T>> state) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
    }
    state_ = std::move(state);
  }

  std::expected<T, RecvError> take_locked(const std::stop_token& stop) {
    if (state_->value) {
      T value = std::move(*state_->value);
      state_->value.reset();
      return value;
    }
    if (!state_->sender_alive) return std::unexpected(RecvError::Closed);
    (void)stop;
    return std::unexpected(RecvError::Cancelled);
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace libdrov::base::runtime
