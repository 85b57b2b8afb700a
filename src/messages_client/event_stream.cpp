/*
 * Turns the bytes of a streamed answer into typed stream items. MessagesEventStream pulls chunks
 * from the body and gives them to MessagesStreamDecoder, which has MessagesSseDecoder check the
 * UTF-8 and split out server-sent events, then decodes each event's JSON. Failures travel as items
 * in the same queue, in order with the events around them. Chunks may break anywhere, even inside
 * a character, so the decoders keep state between calls and need finish once the bytes end.
 */
#include "messages_client/event_stream.h"

#include <fmt/format.h>

#include "base/json/read.h"
#include "base/record/read.h"
#include "base/unicode_decode.h"

namespace libdrov::messages_client {
namespace {

// The length of the character a valid lead byte starts; 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
  // C0 and C1 could only start overlong forms, and F5 and above would lie beyond U+10FFFF, so they
  // count as starting nothing.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

StreamItem parse_failure(std::string text) {
  return std::unexpected(MessagesApiError::stream_parse(std::move(text)));
}

SseItem sse_failure(std::string text) { return std::unexpected(base::Error(std::move(text))); }

struct NestedStreamError {
  StreamError error;
  static constexpr auto kRecord = base::record::describe<NestedStreamError>(
      "struct NestedStreamError", base::record::field("error", &NestedStreamError::error));
};

}  // namespace

// Accepts the error either wrapped in an "error" member or flat. If neither form reads, the
// failure reported is that of the form the data resembles: the wrapped one when an object has an
// "error" member, otherwise the flat one.
base::Result<StreamError> read_error_event_data(std::string_view data) {
  auto nested = base::record::read_json<NestedStreamError>(data);
  if (nested) return std::move(nested->error);
  auto flat = deserialize_stream_error(data);
  if (flat) return flat;
  auto value = base::json::parse(data);
  if (value && value->is_object() && value->contains("error"))
    return std::unexpected(std::move(nested.error()));
  return flat;
}

std::optional<StreamItem> decode_sse_event(const base::sse::Event& event) {
  // Tested before the name, so even a ping without data yields no item. A ping with data yields
  // one, and its data is not parsed.
  if (event.data.empty()) return std::nullopt;
  if (event.event == "ping") return StreamItem(StreamEvent{PingEvent{}});
  if (event.event == "error") {
    auto error = read_error_event_data(event.data);
    if (!error) return parse_failure(std::move(error.error().message));
    return StreamItem(StreamEvent{ErrorEvent{std::move(*error)}});
  }
  auto read = deserialize_stream_event(event.data);
  if (!read)
    return parse_failure(fmt::format("Failed to parse event '{}': {}", event.event, read.error().message));
  return StreamItem(std::move(*read));
}

void MessagesSseDecoder::feed(std::string_view bytes, std::vector<SseItem>& out) {
  if (finished_ || broken_ || bytes.empty()) return;
  std::string joined;
  std::string_view text = bytes;
  if (!tail_.empty()) {
    joined = tail_ + std::string(bytes);
    text = joined;
  }
  // The stream index of text[0]. Held-back bytes are not counted in offset_, so it already points
  // at the first of them: after "ab" and two bytes of a three-byte character it is 2, where the
  // joined text starts.
  const std::size_t base_offset = offset_;
  tail_.clear();
  std::size_t start = 0;
  std::size_t valid_end = text.size();
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const base::unicode::Decoded d = base::unicode::decode_at(text, i);
    if (d.valid) {
      i += d.length;
      continue;
    }
    // Bytes are held back only if the fault runs to the end of the text and is shorter than its
    // lead byte promises. A stray byte has length 0 there, so it is reported at once instead of
    // waiting.
    if (i + d.length == text.size() && d.length < sequence_length(lead)) {
      // The rest of the character comes with the next chunk.
      tail_ = std::string(text.substr(i));
      valid_end = i;
      break;
    }
    // The good text before the fault is parsed first, which keeps items in stream order. The bad
    // bytes are then dropped and scanning goes on behind them.
    feed_text(text.substr(start, i - start), out);
    out.push_back(sse_failure(fmt::format("UTF8 error: invalid utf-8 sequence of {} bytes from index {}",
                                          d.length, base_offset + i)));
    i += d.length;
    start = i;
  }
  offset_ = base_offset + valid_end;
  feed_text(text.substr(start, valid_end - start), out);
}

void MessagesSseDecoder::finish(std::vector<SseItem>& out) {
  if (finished_) return;
  finished_ = true;
  if (!tail_.empty()) {
    out.push_back(
        sse_failure(fmt::format("UTF8 error: incomplete utf-8 byte sequence from index {}", offset_)));
    tail_.clear();
  }
  if (broken_) return;
  if (auto end = sse_.finish(); !end) out.push_back(sse_failure("Parse error: " + end.error().message));
}

void MessagesSseDecoder::feed_text(std::string_view text, std::vector<SseItem>& out) {
  if (broken_ || text.empty()) return;
  // The buffer is reused and still holds the moved-from events of the last call.
  events_.clear();
  auto fed = sse_.feed(text, events_);
  // Events completed before a parse failure are still delivered, ahead of the failure.
  for (base::sse::Event& event : events_) out.push_back(std::move(event));
  if (!fed) {
    // The parser holds no usable state after its failure, so this is the stream's last item.
    broken_ = true;
    out.push_back(sse_failure("Parse error: " + fed.error().message));
  }
}

void MessagesStreamDecoder::feed(std::string_view bytes, std::deque<StreamItem>& out) {
  sse_.feed(bytes, items_);
  take(out);
}

void MessagesStreamDecoder::finish(std::deque<StreamItem>& out) {
  sse_.finish(items_);
  take(out);
}

void MessagesStreamDecoder::take(std::deque<StreamItem>& out) {
  for (SseItem& item : items_) {
    if (!item) {
      out.push_back(parse_failure(std::move(item.error().message)));
    } else if (auto decoded = decode_sse_event(*item)) {
      out.push_back(std::move(*decoded));
    }
  }
  // Without this the next call would deliver the same items again.
  items_.clear();
}

std::optional<StreamItem> MessagesEventStream::next(std::stop_token stop) {
  // Loops because a chunk may complete no event at all.
  while (ready_.empty()) {
    if (!body_) return std::nullopt;
    auto bytes = body_->next(stop);
    if (!bytes) {
      ready_.push_back(parse_failure("Transport error: " + bytes.error().message));
      // With the body gone, the next call finds the queue empty and returns no item, so a
      // transport failure ends the stream.
      body_.reset();
      break;
    }
    if (!*bytes) {
      decoder_.finish(ready_);
      body_.reset();
      // Finishing may add nothing, so the queue is tested again before front() is used; the break
      // above can skip that test because it has just added an item.
      continue;
    }
    decoder_.feed(**bytes, ready_);
  }
  StreamItem item = std::move(ready_.front());
  ready_.pop_front();
  return item;
}

}  // namespace libdrov::messages_client
