// Hands a batch of events to a subscriber through a JavaScript function, compiled once per
// environment, that builds the event objects (the keys and their order of core_event_to_js) from
// a number array filled in place and the batch's strings joined into one, and calls the subscriber
// for each: building objects in JavaScript costs a fraction of building them property by property
// through Node-API. JavaScript thread only.
#pragma once

#include <napi.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "session/core_event.h"

namespace libdrov::ffi {

// The most events one call of the JavaScript function hands over; the rest wait for the next
// call, so that a long stream does not keep the event loop from its other work.
inline constexpr std::size_t kMaxHandedEvents = 1024;

// Events waiting for the JavaScript thread, filled by the thread that sends them. A Text or
// TokenStats event of the batch's session with only its usual keys, nearly every event of a
// stream, is kept as a few numbers, its text appended to `texts`. Queuing one then writes about
// one cache line, where the whole record is some thirteen that the JavaScript thread has just
// read and the sending thread must take back, and nothing is allocated on one thread and freed on
// the other (which makes both wait for the allocator's lock). Any other event keeps its record.
class EventBatch {
 public:
  enum class Kind : std::uint8_t { kText, kTokenStats, kFull };
  // Half a cache line. What an entry holds besides its numbers lies in the batch, at `at`: the
  // text of a Text entry in texts(), the figures of a TokenStats one, the record of one kept whole.
  struct Entry {
    std::uint64_t seq = 0;  // of a compact entry
    std::uint64_t ts_ms = 0;
    std::uint32_t at = 0;
    std::uint32_t text_size = 0;
    Kind kind = Kind::kText;
  };
  // The id the batch's events carry as a rule: that of the first event added.
  const session::SharedSessionId& session_id() const { return session_id_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  void add(session::CoreEvent&& event);
  // A Text event with only its usual keys, kept compact when it is of the batch's session; false,
  // having added nothing, when it is not.
  bool add_text(const session::SharedSessionId& session_id, std::uint64_t seq, std::uint64_t ts_ms,
                std::string_view text);
  // The same for the TokenStats event of session::make_token_stats_event.
  bool add_token_stats(const session::SharedSessionId& session_id, std::uint64_t seq, std::uint64_t ts_ms,
                       const session::TokenStatsFigures& figures);
  // Every event, keeping the room of both buffers and the session id.
  void clear();
  void swap(EventBatch& other) noexcept;
  // Room for `events` events of ordinary texts.
  void reserve(std::size_t events);
  std::size_t capacity() const { return entries_.capacity(); }

  const std::vector<Entry>& entries() const { return entries_; }
  std::string_view text_of(const Entry& entry) const {
    return std::string_view(texts_).substr(entry.at, entry.text_size);
  }
  // The figures of a TokenStats entry.
  const session::TokenStatsFigures& figures_of(const Entry& entry) const { return figures_[entry.at]; }
  // The record of an entry kept whole; none if it is compact.
  const session::CoreEvent* full_of(const Entry& entry) const {
    return entry.kind == Kind::kFull ? &full_[entry.at] : nullptr;
  }
  // The record of an entry again.
  session::CoreEvent expanded(const Entry& entry) const;

 private:
  // A new Text entry at the end, its text (none if empty) appended to the batch's texts.
  Entry& add_entry(std::string_view text);
  // A new entry at the end for `item`, appended to `side`, the buffer of its kind; when either
  // append fails, neither is left.
  template <class T>
  Entry& add_entry(Kind kind, std::vector<T>& side, T item);
  // Whether an event of `session_id` may be kept compact: it is of the batch's session, which the
  // first event added names.
  bool ours(const session::SharedSessionId& session_id) {
    if (session_id_.str().empty()) session_id_ = session_id;
    return session_id == session_id_;
  }

  std::vector<Entry> entries_;
  std::string texts_;
  std::vector<session::TokenStatsFigures> figures_;  // of the TokenStats entries, in order
  std::vector<session::CoreEvent> full_;             // the records kept whole, in order
  session::SharedSessionId session_id_;
};

// Calls `callback` with (null, event) for each of the `count` events from `first` on, in order
// (at most kMaxHandedEvents are handed over through numbers kept from call to call). A
// callback that throws raises an uncaught exception of the process and the next events still
// follow. Returns false, having called nothing, when the events cannot be handed over this way
// (the caller then builds the objects itself).
bool deliver_batch_in_js(napi_env env, napi_value callback, const EventBatch& batch, std::size_t first,
                         std::size_t count);

}  // namespace libdrov::ffi
