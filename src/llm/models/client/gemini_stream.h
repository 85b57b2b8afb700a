// The Gemini stream decoder: the generate-content responses of a streamed answer (one per
// server-sent event) in, normalised chunks out, at most one per response. Its text parts are
// joined into `content`, its thought parts into `reasoning_content`, and each function call
// becomes a call of its own, numbered by one index running over the whole stream; the first
// candidate's finish reason is mapped ("length", "content_filter", "stop") and the usage metadata
// becomes the five figures. A response with neither choice nor usage gives nothing. At the end,
// or after the first failure ("Gemini stream error: {}", which ends the reading), an embedded
// tool-call block in the streamed text becomes calls numbered after the streamed ones.
// Plain values; the decoder does no I/O and serves one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "llm/models/chat_chunk.h"
#include "llm/models/client/embedded_tool_calls.h"
#include "llm/models/client/gemini_wire.h"
#include "llm/models/client/openai_stream_decoder.h"

namespace libdrov::llm::models::client {

struct GeminiDecoderOptions {
  // The most streamed text kept for the block search; more ends the stream with a failure.
  std::size_t max_text_bytes = kMaxStreamedTextBytes;
  // Told of every response read (as its JSON) and every failure text, e.g. for a packet log.
  std::function<void(const nlohmann::json&)> on_raw_response;
  std::function<void(std::string_view)> on_error;
};

class GeminiStreamDecoder {
 public:
  explicit GeminiStreamDecoder(GeminiDecoderOptions options = {});

  // The data of one event: a response's JSON.
  void feed(std::string_view data, std::deque<StreamItem>& out);
  // A failure that ends the reading: the events broke off (the transfer failed, an event outgrew
  // its bound) or a response cannot be used.
  void transport_failure(std::string_view message, std::deque<StreamItem>& out);
  // The end of the events.
  void finish(std::deque<StreamItem>& out);
  bool finished() const { return finished_; }

  // One response read.
  void response(GenerateContentResponse response, std::deque<StreamItem>& out);

 private:
  void end(std::deque<StreamItem>& out);

  GeminiDecoderOptions options_;
  std::string text_;
  std::uint64_t next_index_ = 0;
  StreamedToolCalls streamed_;
  bool finished_ = false;
};

// The decoder pulling the events of `source`; owns the source.
std::unique_ptr<ChatChunkStream> gemini_stream_decoder(std::unique_ptr<SseEventSource> source,
                                                       GeminiDecoderOptions options = {});

}  // namespace libdrov::llm::models::client
