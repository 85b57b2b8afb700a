/*
 * Turns chunks of a byte stream into events, keeping its state between calls. next() settles the
 * byte-order mark and a leftover LF, tries one_line_event() as a shortcut, and otherwise cuts
 * lines and passes them to process_line(), which fills the event's fields and reports when a blank
 * line completes it. Data stays a view into the input until a second data line comes or the input
 * runs out, then moves into data_. feed() loops over next() and copies the events out.
 */
#include "base/sse/decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace libdrov::base::sse {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::optional<std::uint64_t> parse_retry(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  bool saturated = false;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n cannot wrap: with n at 1844674407370955161, digit 5 still
    // gives exactly 2^64 - 1, while digit 6 saturates. The loop runs on afterwards because a later
    // non-digit must still reject the value.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) saturated = true;
    if (!saturated) n = n * 10 + digit;
  }
  return saturated ? std::numeric_limits<std::uint64_t>::max() : n;
}

std::string_view drop_one_space(std::string_view value) {
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return value;
}

}  // namespace

std::size_t Decoder::LineEnds::find(std::size_t from, char c, std::optional<std::size_t>& known) {
  // A failed search is stored as npos, which is not below any position, so it is not repeated.
  // This relies on `from` not moving backwards within one input.
  if (!known || *known < from) {
    const void* found =
        from < bytes_.size() ? std::memchr(bytes_.data() + from, c, bytes_.size() - from) : nullptr;
    known = found == nullptr ? std::string_view::npos
                             : static_cast<std::size_t>(static_cast<const char*>(found) - bytes_.data());
  }
  return *known;
}

Result<void> Decoder::feed(std::string_view bytes, std::vector<Event>& out) {
  input(bytes);
  for (;;) {
    auto event = next();
    // Events completed before the failure stay in `out`.
    if (!event) return std::unexpected(std::move(event.error()));
    if (!*event) return {};
    const EventView& e = **event;
    out.emplace_back(std::string(e.event), std::string(e.data),
                     e.id ? std::optional<std::string>(*e.id) : std::nullopt, e.retry);
  }
}

void Decoder::input(std::string_view bytes) {
  // Replaces the previous input, so whatever next() had not yet read of it is lost.
  input_ = bytes;
  at_ = 0;
  line_ends_ = LineEnds(bytes);
}

Result<std::optional<EventView>> Decoder::next() {
  if (failure_) return std::unexpected(*failure_);
  if (finished_) return set_failed("server-sent events fed after the end of the stream");
  // Clearing waits until this call because the view handed out last time may point into event_,
  // data_ and id_.
  if (dispatched_) clear_event();
  // The mark may arrive split over several inputs, so its bytes are held until they are decided;
  // bytes held that are not the mark hold no line end, so they only start the first line.
  while (!bom_done_ && at_ < input_.size()) {
    if (input_[at_] == kBom[bom_held_.size()]) {
      bom_held_.push_back(input_[at_++]);
      if (bom_held_.size() == kBom.size()) {
        bom_held_.clear();
        bom_done_ = true;
      }
    } else {
      // The mismatching byte is not consumed. After EF BB and then "d", the two held bytes move to
      // pending_ and "d" is read as the continuation of that line.
      bom_done_ = true;
      if (bom_held_.size() > options_.max_bytes) return set_failed(line_too_long());
      pending_ = std::exchange(bom_held_, {});
    }
  }
  // For "data: a\r" followed by "\n" in the next input, the LF would otherwise count as a blank
  // line and dispatch too early. An empty input leaves the flag set.
  if (skip_lf_ && at_ < input_.size()) {
    if (input_[at_] == '\n') ++at_;
    skip_lf_ = false;
  }
  if (one_line_event()) return dispatch();
  for (std::size_t end = line_ends_.next(at_); end != std::string_view::npos; end = line_ends_.next(at_)) {
    const std::string_view piece = input_.substr(at_, end - at_);
    if (pending_.size() + piece.size() > options_.max_bytes) return set_failed(line_too_long());
    const bool in_input = pending_.empty();
    if (!in_input) pending_.append(piece);
    auto dispatched = process_line(in_input ? piece : std::string_view(pending_), in_input);
    if (!dispatched) return std::unexpected(std::move(dispatched.error()));
    pending_.clear();
    // Reading moves past the line end before any dispatch, so the following next() resumes on the
    // next line.
    at_ = end + 1;
    if (input_[end] == '\r') {
      if (at_ == input_.size()) {
        skip_lf_ = true;
      } else if (input_[at_] == '\n') {
        ++at_;
      }
    }
    if (*dispatched) return dispatch();
  }
  const std::string_view rest = input_.substr(at_);
  if (pending_.size() + rest.size() > options_.max_bytes) return set_failed(line_too_long());
  pending_.append(rest);
  at_ = input_.size();
  // The caller may release the input once nullopt is returned, so data still viewed there has to
  // be copied now.
  keep_data();
  return std::nullopt;
}

bool Decoder::one_line_event() {
  constexpr std::string_view kData = "data:";
  // A partly read line or earlier data needs joining, which only the general loop does.
  if (!pending_.empty() || has_data_ || !input_.substr(at_).starts_with(kData)) return false;
  const std::size_t end = line_ends_.next(at_);
  // A line over the limit is left to the general reading, which fails it.
  if (end == std::string_view::npos || end + 1 >= input_.size() || input_[end] != '\n' ||
      input_[end + 1] != '\n' || end - at_ > options_.max_bytes) {
    return false;
  }
  // For "data: hi\n\n" read from 0, end is 8, the data is "hi" and at_ becomes 10. The data is
  // shorter than its line, so the line limit checked above covers it too.
  data_view_ = drop_one_space(input_.substr(at_ + kData.size(), end - at_ - kData.size()));
  data_in_input_ = true;
  has_data_ = true;
  at_ = end + 2;
  return true;
}

EventView Decoder::dispatch() {
  dispatched_ = true;
  return EventView{event_.empty() ? std::string_view("message") : std::string_view(event_),
                   data_in_input_ ? data_view_ : std::string_view(data_),
                   id_ ? std::optional<std::string_view>(*id_) : std::nullopt, retry_};
}

void Decoder::keep_data() {
  if (!data_in_input_) return;
  data_.assign(data_view_);
  data_in_input_ = false;
}

Result<bool> Decoder::process_line(std::string_view line, bool in_input) {
  if (line.empty()) {
    if (has_data_) return true;
    // A blank line without data dispatches nothing, and the block's event name, id and retry must
    // not leak into the next block.
    clear_event();
    return false;
  }
  if (line.front() == ':') {
    if (options_.on_comment) options_.on_comment(drop_one_space(line.substr(1)));
    return false;
  }
  const std::size_t colon = line.find(':');
  // Without a colon the whole line is the name and the value is empty, so a bare "data" line still
  // counts as data.
  const std::string_view name = line.substr(0, colon);
  const std::string_view value =
      colon == std::string_view::npos ? std::string_view() : drop_one_space(line.substr(colon + 1));
  if (name == "data") {
    // The extra 1 is the "\n" that joins two data lines: "ab" and "cd" need 5 bytes.
    if (data_size() + value.size() + (has_data_ ? 1 : 0) > options_.max_bytes) {
      return set_failed("server-sent event data longer than " + std::to_string(options_.max_bytes) +
                        " bytes");
    }
    if (!has_data_ && in_input) {
      // The usual event of one data line is handed out from the input, never copied.
      data_view_ = value;
      data_in_input_ = true;
    } else {
      // Brings a first line still viewed in the input into data_, so that the newline and this
      // value follow it.
      keep_data();
      if (has_data_) data_.push_back('\n');
      data_.append(value);
    }
    has_data_ = true;
  } else if (name == "event") {
    event_.assign(value);
  } else if (name == "id") {
    // The standard ignores such an id because it could not be sent back in a request header.
    if (value.find('\0') == std::string_view::npos) id_.emplace(value);
  } else if (name == "retry") {
    if (const auto retry = parse_retry(value)) {
      retry_ = retry;
      if (options_.on_retry) options_.on_retry(*retry);
    }
  }
  return false;
}

Result<void> Decoder::finish() {
  if (failure_) return std::unexpected(*failure_);
  // From here on next() fails, while calling finish() again still succeeds.
  finished_ = true;
  pending_.clear();
  bom_held_.clear();
  clear_event();
  return {};
}

void Decoder::clear_event() {
  dispatched_ = false;
  event_.clear();
  data_.clear();
  data_in_input_ = false;
  has_data_ = false;
  id_.reset();
  retry_.reset();
}

std::string Decoder::line_too_long() const {
  return "server-sent event line longer than " + std::to_string(options_.max_bytes) + " bytes";
}

std::unexpected<Error> Decoder::set_failed(std::string message) {
  // Stored first, so later calls to next() and finish() return the same error; the buffers are
  // then emptied, as no more decoding follows.
  failure_ = Error(std::move(message));
  pending_.clear();
  pending_.shrink_to_fit();
  data_.clear();
  data_.shrink_to_fit();
  data_in_input_ = false;
  return std::unexpected(*failure_);
}

}  // namespace libdrov::base::sse
