// The items a stream decoder has made and not yet handed out, first in first out. A std::deque
// of such large values allocates a block for every item; this queue keeps its room once it is
// drained, items and all, so a stream handing out one item at a time allocates nothing for it, and
// a chunk read into a kept one (chunk_room) reuses the room of its strings and choices. One thread at a time.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "llm/models/chat_chunk.h"

namespace libdrov::llm::models::client {

class ReadyItems {
 public:
  bool empty() const { return next_ == size_; }
  std::size_t size() const { return size_ - next_; }

  StreamItem& front() { return items_[next_]; }

  template <typename... Args>
  StreamItem& emplace_back(Args&&... args) {
    if (size_ == items_.size()) {
      items_.emplace_back(std::forward<Args>(args)...);
    } else {
      items_[size_] = StreamItem(std::forward<Args>(args)...);
    }
    return items_[size_++];
  }
  void push_back(StreamItem item) { emplace_back(std::move(item)); }

  // Room for the next item, a chunk read in place: the chunk last read there, whose strings and
  // choices keep their room for a reading that sets every member. It joins the items at
  // commit_chunk(); an item added before that takes its place.
  ChatChunk& chunk_room() {
    if (size_ == items_.size()) return *items_.emplace_back();
    StreamItem& slot = items_[size_];
    if (!slot) return slot.emplace();
    return *slot;
  }
  void commit_chunk() { ++size_; }

  // Once the last item is taken, the taken ones (moved from, or not) are kept as room.
  void pop_front() {
    ++next_;
    if (next_ == size_) {
      next_ = 0;
      size_ = 0;
    }
  }

 private:
  // The first `size_` are the items, those before `next_` taken; the rest are room.
  std::vector<StreamItem> items_;
  std::size_t size_ = 0;
  std::size_t next_ = 0;
};

}  // namespace libdrov::llm::models::client
