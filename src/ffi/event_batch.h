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

// Events waiting for the JavaScript thread, filled by the thread that sends them. A Text or
// TokenStats event of the batch's session with only its usual keys, nearly every event of a
// stream, is kept as a few numbers, its text appended to `texts`. Queuing one then writes about
// one cache line, where the whole record is some thirteen that the JavaScript thread has just
// read and the sending thread must take back, and nothing is allocated on one thread and freed on
// the other (which makes both wait for the allocator's lock). Any other event keeps its record.
class EventBatch {
 public:
  enum class Kind : std::uint8_t { kText, kTokenStats };
  struct Entry {
    session::TokenStatsFigures figures;  // of a TokenStats entry
    Kind kind = Kind::kText;             // of a compact entry
    std::uint32_t text_at = 0;           // the text of a Text entry, in texts()
    std::uint32_t text_size = 0;
    std::uint64_t seq = 0;
    std::uint64_t ts_ms = 0;
    std::unique_ptr<session::CoreEvent> full;  // the record of an event kept whole; none if compact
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

  // Moves the first `count` events to `out`, which must be empty; the rest stay, in order.
  void split_front(std::size_t count, EventBatch& out);

  const std::vector<Entry>& entries() const { return entries_; }
  std::string_view text_of(const Entry& entry) const {
    return std::string_view(texts_).substr(entry.text_at, entry.text_size);
  }
  // The record of an entry again.
  session::CoreEvent expanded(const Entry& entry) const;

 private:
  // A new entry at the end, its text (none if empty) appended to the batch's texts.
  Entry& add_entry(std::string_view text);
  // Whether an event of `session_id` may be kept compact: it is of the batch's session, which the
  // first event added names.
  bool ours(const session::SharedSessionId& session_id) {
    if (session_id_.str().empty()) session_id_ = session_id;
    return session_id == session_id_;
  }

  std::vector<Entry> entries_;
  std::string texts_;
  session::SharedSessionId session_id_;
};

// Calls `callback` with (null, event) for each event, in order. A callback that throws raises an
// uncaught exception of the process and the next events still follow. Returns false, having
// called nothing, when the batch cannot be handed over this way (the caller then builds the
// objects itself).
bool deliver_batch_in_js(napi_env env, napi_value callback, const EventBatch& batch);

}  // namespace libdrov::ffi
