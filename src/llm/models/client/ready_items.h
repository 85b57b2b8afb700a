// The items a stream decoder has made and not yet handed out, first in first out. A std::deque
// of such large values allocates a block for every item; this queue keeps its room once it is
// drained, so a stream handing out one item at a time allocates nothing for it. One thread at a
// time.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "llm/models/chat_chunk.h"

namespace libdrov::llm::models::client {

class ReadyItems {
 public:
  bool empty() const { return next_ == items_.size(); }
  std::size_t size() const { return items_.size() - next_; }

  StreamItem& front() { return items_[next_]; }

  template <typename... Args>
  StreamItem& emplace_back(Args&&... args) {
    return items_.emplace_back(std::forward<Args>(args)...);
  }
  void push_back(StreamItem item) { items_.push_back(std::move(item)); }

  // Once the last item is taken, the taken ones (moved from, or not) are dropped.
  void pop_front() {
    ++next_;
    if (next_ == items_.size()) {
      items_.clear();
      next_ = 0;
    }
  }

 private:
  std::vector<StreamItem> items_;
  // Items before it have been taken.
  std::size_t next_ = 0;
};

}  // namespace libdrov::llm::models::client
