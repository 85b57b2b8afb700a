// The events of a streamed answer. MessagesSseDecoder turns body bytes (any split, inside a UTF-8
// character too) into server-sent events; MessagesStreamDecoder reads those as items, each a
// StreamEvent or a StreamParse error. Error items do not end the stream: invalid UTF-8 is reported
// and its bytes dropped, and an event that does not read is reported and skipped; only a broken
// event parser ends it. MessagesEventStream pulls the body through them; it owns the answer, ends
// with the body, and is polled by one thread at a time.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/client.h"
#include "base/sse/decoder.h"
#include "messages_client/error.h"
#include "messages_client/stream_event.h"

namespace libdrov::messages_client {

using StreamItem = std::expected<StreamEvent, MessagesApiError>;

// The data of an "error" event: the service's nested form {"type":"error","error":{...}} first,
// so that its message survives, then the flat {"type":...,"message":...}. The failure is the
// reader's text for the form the data looks like.
base::Result<StreamError> read_error_event_data(std::string_view data);

// One server-sent event as an item: none for empty data; "ping" and "error" by name; any other
// name read as a whole event from its data.
std::optional<StreamItem> decode_sse_event(const base::sse::Event& event);

// Failures: "UTF8 error: ..." (the bad bytes are dropped and decoding goes on) and "Parse error:
// ..." (a line or an event's data over 64 MiB, or a malformed stream), after which it is broken.
using SseItem = base::Result<base::sse::Event>;

class MessagesSseDecoder {
 public:
  void feed(std::string_view bytes, std::vector<SseItem>& out);
  // The end of the body: an incomplete character left over is reported; an event without its
  // closing blank line is dropped. Later calls add nothing.
  void finish(std::vector<SseItem>& out);
  // The event parser failed: nothing more can be read.
  bool broken() const { return broken_; }

 private:
  void feed_text(std::string_view text, std::vector<SseItem>& out);

  base::sse::Decoder sse_;
  std::vector<base::sse::Event> events_;  // kept between feeds for its room
  std::string tail_;                      // the start of a character split by the last chunk
  std::size_t offset_ = 0;                // body bytes seen before tail_, for the UTF-8 texts
  bool broken_ = false;
  bool finished_ = false;
};

class MessagesStreamDecoder {
 public:
  void feed(std::string_view bytes, std::deque<StreamItem>& out);
  // The end of the body, as MessagesSseDecoder::finish.
  void finish(std::deque<StreamItem>& out);

 private:
  void take(std::deque<StreamItem>& out);

  MessagesSseDecoder sse_;
  std::vector<SseItem> items_;  // kept between feeds for its room
};

class MessagesEventStream {
 public:
  explicit MessagesEventStream(base::http::ResponseStream body) : body_(std::move(body)) {}

  int status() const { return status_; }
  // The next item, waiting for the body as needed; none once the body has ended (and after).
  std::optional<StreamItem> next(std::stop_token stop = {});

 private:
  std::optional<base::http::ResponseStream> body_;
  int status_ = body_ ? body_->status() : 0;
  MessagesStreamDecoder decoder_;
  std::deque<StreamItem> ready_;
};

}  // namespace libdrov::messages_client
