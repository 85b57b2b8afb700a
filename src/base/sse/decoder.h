// Incremental decoder of a server-sent-events stream (the event-stream format of the WHATWG HTML
// standard, read the way npm's eventsource-parser reads it). Bytes in, complete events out (all
// at once, or one at a time read in place); no I/O.
// A line or an event's data above the limit fails, and every call after a failure repeats it.
// A plain value: not thread-safe, never throws; the callbacks run inside feed().
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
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

// An event read in place: views into the decoder, or into the bytes given to it when the event
// lies whole in them, valid until the next call on the decoder.
struct EventView {
  std::string_view event;
  std::string_view data;
  std::optional<std::string_view> id;
  std::optional<std::uint64_t> retry;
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

  // The same reading one event at a time: input() gives the bytes, which must stay alive and
  // unchanged until next() has given nullopt, and each next() reads them up to the event they
  // complete next. An event's data is copied only when it does not lie whole in one input.
  void input(std::string_view bytes);
  Result<std::optional<EventView>> next();

  // End of stream. An event without its closing blank line is dropped, as the HTML standard
  // tells a browser to; nothing is ever dispatched here. Feeding after finish() fails.
  Result<void> finish();

 private:
  // The usual event, a first data line and the blank line after it, both whole in the input: read
  // in one step, up to the next dispatch.
  bool one_line_event();
  // The event read, handed out in place; its fields are forgotten at the next call.
  EventView dispatch();
  // Whether the line ended an event that has data.
  Result<bool> process_line(std::string_view line, bool in_input);
  std::size_t data_size() const { return data_in_input_ ? data_view_.size() : data_.size(); }
  // The data seen so far of an event copied out of the input before it goes.
  void keep_data();
  std::unexpected<Error> set_failed(std::string message);
  std::string line_too_long() const;
  // Forgets the fields of the event being built (after a dispatch or at the end of the stream).
  void clear_event();

  // The next CR or LF of the input. Each of the two is searched with memchr and a found position
  // is kept until reading passes it, so every byte is looked at once per character and an input
  // without CR costs a single failed search.
  class LineEnds {
   public:
    explicit LineEnds(std::string_view bytes = {}) : bytes_(bytes) {}
    std::size_t next(std::size_t from) { return std::min(find(from, '\n', lf_), find(from, '\r', cr_)); }

   private:
    std::size_t find(std::size_t from, char c, std::optional<std::size_t>& known);

    std::string_view bytes_;
    std::optional<std::size_t> lf_;
    std::optional<std::size_t> cr_;
  };

  Options options_;
  // The bytes given to input(), read up to `at_`.
  std::string_view input_;
  std::size_t at_ = 0;
  LineEnds line_ends_;
  // The bytes of the line being read, up to the last input; never holds a line end.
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
  // The event's only data line so far lies whole in the input: `data_view_` shows it there.
  bool data_in_input_ = false;
  std::string_view data_view_;
  bool has_data_ = false;
  // The last next() gave an event, whose fields are forgotten at the next call.
  bool dispatched_ = false;
  std::optional<std::string> id_;
  std::optional<std::uint64_t> retry_;
};

}  // namespace libdrov::base::sse
