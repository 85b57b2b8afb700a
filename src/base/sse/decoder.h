// Incremental decoder of a server-sent-events stream (the event-stream format of the WHATWG HTML
// standard, read the way npm's eventsource-parser reads it). Bytes in, complete events out; no I/O.
// A line or an event's data above the limit fails, and every call after a failure repeats it.
// A plain value: not thread-safe, never throws; the callbacks run inside feed().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace libdrov::base::sse {

struct Event {
  // The `event` field, or "message" when the event named none (or an empty one).
  std::string event;
  // The `data` lines joined with "\n".
  std::string data;
  // The last `id` field of this event's block; an id holding NUL is ignored.
  std::optional<std::string> id;
  // The last valid `retry` field (digits only) of this event's block, saturated at 2^64 - 1.
  std::optional<std::uint64_t> retry;

  friend bool operator==(const Event&, const Event&) = default;
};

inline constexpr std::size_t kDefaultMaxBytes = std::size_t{64} << 20;

struct Options {
  // The longest line, and the longest data of one event, in bytes.
  std::size_t max_bytes = kDefaultMaxBytes;
  // Called with the text of each comment line, after the ":" and one optional space.
  std::function<void(std::string_view)> on_comment;
  // Called for each valid `retry` field as it is read, also in a block that dispatches nothing.
  std::function<void(std::uint64_t)> on_retry;
};

class Decoder {
 public:
  Decoder() = default;
  explicit Decoder(Options options) : options_(std::move(options)) {}

  // Decodes `bytes` and appends the events they complete to `out`. Bytes need not end at a line
  // end or a character boundary; values are passed through byte for byte.
  Result<void> feed(std::string_view bytes, std::vector<Event>& out);

  // End of stream. An event without its closing blank line is dropped, as the HTML standard
  // tells a browser to; nothing is ever dispatched here. Feeding after finish() fails.
  Result<void> finish();

 private:
  Result<void> feed_lines(std::string_view bytes, std::vector<Event>& out);
  Result<void> process_line(std::string_view line, std::vector<Event>& out);
  Result<void> set_failed(std::string message);
  // Forgets the fields of the event being built (after a dispatch or at the end of the stream).
  void clear_event();

  Options options_;
  // The bytes of the line being read, up to the last feed; never holds a line end.
  std::string pending_;
  // The last line ended with CR: an LF that comes next closes that same line.
  bool skip_lf_ = false;
  // Bytes of a possible byte-order mark at the start of the stream, until it is decided.
  std::string bom_held_;
  bool bom_done_ = false;
  bool finished_ = false;
  std::optional<Error> failure_;

  std::string event_;
  std::string data_;
  bool has_data_ = false;
  std::optional<std::string> id_;
  std::optional<std::uint64_t> retry_;
};

}  // namespace libdrov::base::sse
