/*
 * A bounded first-in, first-out queue under one mutex. Pushers wait on room_ and wake the reader
 * through changed_; pop() frees room and wakes them in turn, and finish() releases both sides.
 */
#include "llm/tools/mcp/transport.h"

#include <utility>

namespace libdrov::llm::tools::mcp {

void Inbox::push(std::string text) {
  {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // An empty queue takes a text of any size: one of 70 MiB waits until it can go in alone
    // instead of blocking for ever.
    room_.wait(lock, [&] {
      return terminal_.has_value() || items_.empty() ||
             (bytes_ + text.size() <= kMaxBytes && items_.size() < kMaxItems);
    });
    --waiting_;
    if (terminal_) return;
    bytes_ += text.size();
    items_.push_back(Item{std::move(text), std::nullopt, std::nullopt});
  }
  changed_.notify_all();
}

void Inbox::push_failure(base::Error failure, std::optional<std::uint64_t> for_id) {
  {
    // A failure takes a place like a text: a server that floods lines it cannot have read meets
    // the same back-pressure as one that floods answers.
    std::unique_lock lock(mutex_);
    ++waiting_;
    room_.wait(lock, [&] { return terminal_.has_value() || items_.size() < kMaxItems; });
    --waiting_;
    if (terminal_) return;
    items_.push_back(Item{std::nullopt, std::move(failure), for_id});
  }
  changed_.notify_all();
}

void Inbox::finish(base::Error failure) {
  {
    std::lock_guard lock(mutex_);
    if (!terminal_) terminal_ = std::move(failure);
  }
  changed_.notify_all();
  room_.notify_all();
}

base::Result<std::string> Inbox::pop(std::uint64_t current_id, const Wait& wait) {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!items_.empty()) {
      Item item = std::move(items_.front());
      items_.pop_front();
      // Wakes all pushers, since the freed room may fit one text and not another.
      room_.notify_all();
      if (item.text) {
        bytes_ -= item.text->size();
        return std::move(*item.text);
      }
      // While request 5 waits, a late failure of request 4 is dropped here and the next item is
      // tried.
      if (item.for_id && *item.for_id != current_id) continue;
      return std::unexpected(std::move(*item.failure));
    }
    // Copied, not moved, so that later calls get it too. The checks come after the items: a queued
    // text is returned even past the deadline.
    if (terminal_) return std::unexpected(*terminal_);
    if (wait.stop.stop_requested()) return base::fail(std::string(kCancelledText));
    if (Clock::now() >= wait.deadline) return base::fail(std::string(kTimedOutText));
    wait_bounded(changed_, lock, wait, [&] { return !items_.empty() || terminal_.has_value(); });
  }
}

std::size_t Inbox::size() {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::size_t Inbox::waiting_pushers() {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace libdrov::llm::tools::mcp
