// The streamed answer of a Messages-protocol provider, turned into normalised chunks. Two pull
// streams: the typed events of a provider's own streamed HTTP answer (its server-sent events
// read and typed here), and the decoder that turns typed events (from that stream or from the
// Messages client's event stream) into ChatChunk items. Each has one consumer at a time and
// keeps nothing bound to a thread; the packet log records go under the variant's id.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include "base/error.h"
#include "base/http/client.h"
#include "llm/models/chat_chunk.h"
#include "llm/models/provider_handle.h"
#include "messages_client/event_stream.h"
#include "messages_client/stream_event.h"

namespace libdrov::llm::models::client {

// A source of typed Messages events: each pull yields an event or a failure item; nullopt is
// the end. A failure ends a source only when nothing more can be read after it.
class MessagesEventSource {
 public:
  virtual ~MessagesEventSource() = default;
  virtual std::optional<base::Result<messages_client::StreamEvent>> next(std::stop_token stop) = 0;
};

// The events of a provider's own streamed answer whose status was a success; owns the answer.
// Each event with data is packet-logged raw, then read by its name ("error": the nested or flat
// payload, "ping", else the whole event by its `type`). Failures: the reader's text, "UTF8
// error: {}", "Parse error: {}" (an event or line over 64 MiB too) and "Transport error: {}"; after
// the last two nothing more can be read and the source ends. A body that ends without any event,
// being the protocol's error object as a JSON document, is read as that one "error" event.
std::unique_ptr<MessagesEventSource> messages_response_stream(ProviderVariant variant,
                                                              base::http::ResponseStream response);

// The Messages client's event stream as a source: its failures become failure items carrying
// the client's text.
std::unique_ptr<MessagesEventSource> messages_client_source(messages_client::MessagesEventStream stream);

// The normalised chunks of one answer, one per pull; ends after the input's end or after the
// first failure it hands out. Once the message has begun (an event other than a ping or an
// error) an end before its stop reason (message_delta's or message_stop's) is reported as
// "Anthropic stream error: the stream ended before the message was complete": when the input
// ends, and on the pull after a failure.
std::unique_ptr<ChatChunkStream> anthropic_stream_decoder(ProviderVariant variant,
                                                          std::unique_ptr<MessagesEventSource> input);

}  // namespace libdrov::llm::models::client
