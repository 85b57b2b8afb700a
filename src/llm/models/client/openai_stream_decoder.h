// The chat-completions stream decoder: the `data:` payloads of a provider's server-sent events
// in, normalised chunks and failure items out. Each payload is read as a chunk record (the
// common plain-text form by a quick scan) and becomes a stream item with the five usage figures;
// "[DONE]" ends the source; an event that holds the provider's `error` is a failure item with the
// provider's message; at the end, an embedded tool-call block in the streamed answer text becomes
// one more chunk of tool-call fragments.
// A failure item never ends the stream except when the answer text outgrows its bound. Plain
// values, no I/O; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/sse/decoder.h"
#include "llm/models/chat_chunk.h"
#include "llm/models/client/embedded_tool_calls.h"
#include "llm/models/client/openai_chunk_scan.h"
#include "llm/models/client/ready_items.h"

namespace libdrov::llm::models::client {

inline constexpr std::size_t kMaxStreamedTextBytes = std::size_t{16} << 20;

struct StreamDecoderOptions {
  std::string provider_id = "openai";
  // The start of every failure text: "{} stream error: {} ({})".
  std::string error_label = "OpenAI";
  // Reasoning models of deepseek: the answer text is not searched for a tool-call block.
  bool skip_embedded_block = false;
  // The most answer text kept for the block search; more ends the stream with a failure.
  std::size_t max_text_bytes = kMaxStreamedTextBytes;
  // Told of every chunk record read (as its JSON) and every failure text, e.g. for a packet log;
  // with `on_raw_event` set, every event is read in full.
  std::function<void(const nlohmann::json&)> on_raw_event;
  std::function<void(std::string_view)> on_error;
  // When set, a chunk record without `choices` is handed to it (its reading failure's text) and
  // gives no item, instead of a failure item; an event holding the provider's `error` still fails.
  std::function<void(std::string_view)> on_chunk_without_choices;
};

// The options of a chat-completions provider module by provider id (openrouter's own failure
// label, deepseek's reasoners).
StreamDecoderOptions stream_decoder_options(std::string_view provider_id, bool is_reasoner = false);

class OpenAiStreamDecoder {
 public:
  explicit OpenAiStreamDecoder(StreamDecoderOptions options);

  // One event's data. Blank data (a keep-alive) gives nothing; "[DONE]" ends the source.
  void feed(std::string_view data, ReadyItems& out);
  // A failure of the transfer below the events (connection lost, event over its size limit).
  void transport_failure(std::string_view message, ReadyItems& out);
  // The end of the source; without "[DONE]" first, a "Stream ended" failure comes before the
  // end processing. Calls after the end, or after feed() saw "[DONE]", add nothing.
  void finish(ReadyItems& out);
  bool finished() const { return finished_; }

  // Whether a chunk record has been read.
  bool saw_chunk() const { return chunk_seen_; }
  // A chunk made outside the event stream (a whole answer read instead): handed out, its text and
  // calls counted for the block search like streamed ones.
  void add_chunk(ChatChunk chunk, ReadyItems& out);
  // The end of the source without the "Stream ended" failure: the block search, then nothing.
  void end_quietly(ReadyItems& out);

 private:
  void client_error(std::string_view display, std::string_view details, ReadyItems& out);
  void end(ReadyItems& out);
  // The quick reading: by the skeleton of the chunk before when the chunk fits it, else by a scan.
  bool read_quickly(std::string_view data, ChatChunk& chunk);

  static constexpr int kMaxSkeletonMisses = 4;

  StreamDecoderOptions options_;
  ChunkSkeleton skeleton_;
  int skeleton_misses_ = 0;  // chunks a kept skeleton did not fit
  std::string text_;
  bool finished_ = false;
  bool chunk_seen_ = false;
  StreamedToolCalls streamed_;
};

// Where a stream's events come from: the next event (read in place, valid until the next call), a
// transport failure, or nullopt at the end.
class SseEventSource {
 public:
  virtual ~SseEventSource() = default;
  virtual std::optional<base::Result<base::sse::EventView>> next(const std::stop_token& stop) = 0;
  // Called once the consumer needs nothing more: a source over a transfer lets the rest of the
  // body arrive briefly, so that its connection can be reused.
  virtual void release(const std::stop_token&) {}
};

// Feeds a decoder from an event source (a transport failure to transport_failure, the end of
// the events to finish) until an item is ready or the decoder has finished; once it has seen the
// end, the source is released and dropped. `ready` is the decoder's queue: a ReadyItems or a
// std::deque<StreamItem>.
template <typename Decoder, typename Queue>
void pull_ready(std::unique_ptr<SseEventSource>& source, Decoder& decoder, Queue& ready,
                const std::stop_token& stop) {
  while (ready.empty() && !decoder.finished()) {
    auto event = source ? source->next(stop) : std::nullopt;
    if (!event) {
      decoder.finish(ready);
    } else if (!*event) {
      decoder.transport_failure(event->error().message, ready);
    } else {
      decoder.feed((*event)->data, ready);
    }
    if (decoder.finished() && source) {
      source->release(stop);
      source.reset();
    }
  }
}

// One pull of a decoder over an event source: its next item, taken from the queue.
template <typename Decoder, typename Queue>
std::optional<StreamItem> pull_decoded(std::unique_ptr<SseEventSource>& source, Decoder& decoder,
                                       Queue& ready, const std::stop_token& stop) {
  pull_ready(source, decoder, ready, stop);
  if (ready.empty()) return std::nullopt;
  std::optional<StreamItem> item(std::move(ready.front()));
  ready.pop_front();
  return item;
}

// The decoder driven by pulls: each next() pulls the source until an item is ready.
class OpenAiChunkStream final : public ChatChunkStream {
 public:
  OpenAiChunkStream(std::unique_ptr<SseEventSource> source, StreamDecoderOptions options);
  std::optional<StreamItem> next(const std::stop_token& stop) override;
  // The chunk lies in the queue's room, which the next chunk reuses.
  std::optional<base::Result<const ChatChunk*>> next_in_place(ChatChunk& spare,
                                                              const std::stop_token& stop) override;

 private:
  // The chunk last handed out in place leaves the queue at the next pull.
  void give_back_lent();

  std::unique_ptr<SseEventSource> source_;
  OpenAiStreamDecoder decoder_;
  ReadyItems ready_;
  bool lent_ = false;
};

}  // namespace libdrov::llm::models::client
