// Reading Ollama answers. The stream decoder: the newline-delimited JSON of a streamed answer in, normalised
// chunks and failure items out. Each line that reads as an object gives, in this order, a usage
// chunk (when its figures differ from the last ones given), a chunk of tool-call fragments and a
// content chunk. One running counter numbers the calls of the whole stream (index n, id
// "call_{n}"), so calls on two lines stay apart. At the end of the body an embedded tool-call
// block in the answer text becomes one more chunk of calls, numbered after the streamed ones, and
// a final chunk carries the finish reason: "length" when the server's `done_reason` said so, else
// "stop". An `error` line ("Ollama stream error: {}"), a read failure of the body (its own text),
// a line over 64 MiB or answer text over its bound ends the stream with one failure and nothing
// after it. Plain values; the decoder does no I/O and serves one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/framing/lines.h"
#include "base/http/client.h"
#include "llm/models/chat_chunk.h"
#include "llm/models/client/embedded_tool_calls.h"

namespace libdrov::llm::models::client {

struct OllamaDecoderOptions {
  std::size_t max_line_bytes = base::framing::kDefaultMaxLineBytes;
  // The most answer text kept for the block search; more ends the stream with a failure.
  std::size_t max_text_bytes = std::size_t{16} << 20;
  // Told of every line that reads as JSON, e.g. for a packet log.
  std::function<void(const nlohmann::json&)> on_raw_line;
};

// What the decoder reads of one line that is an object.
struct OllamaLineFacts {
  std::optional<std::string> error;  // the `error` member as text; nothing else is read then
  std::optional<std::uint64_t> prompt_eval_count;
  std::optional<std::uint64_t> eval_count;
  bool done = false;  // `done` is the boolean true
  std::optional<std::string> done_reason;
  bool has_message = false;
  std::optional<std::string> content;          // the message's `content` when a text
  const nlohmann::json* tool_calls = nullptr;  // the message's `tool_calls`, in the line read
};

class OllamaStreamDecoder {
 public:
  explicit OllamaStreamDecoder(OllamaDecoderOptions options = {});

  // Body bytes, split anywhere (within a line or a character).
  void feed(std::string_view bytes, std::deque<StreamItem>& out);
  // The body broke off: the failure is handed on as it is and the stream ends.
  void read_failure(base::Error error, std::deque<StreamItem>& out);
  // The end of the body: its last line without a line feed, the block, the final chunk.
  void finish(std::deque<StreamItem>& out);
  bool finished() const { return finished_; }

 private:
  void handle_line(std::string_view raw, std::deque<StreamItem>& out);
  void apply(const OllamaLineFacts& line, std::deque<StreamItem>& out);
  void fail(base::Error error, std::deque<StreamItem>& out);

  OllamaDecoderOptions options_;
  base::framing::LineDecoder lines_;
  std::vector<std::string> complete_;  // lines of the last feed, kept for their room
  std::string text_;
  std::optional<NormalizedUsage> last_usage_;
  std::uint64_t next_call_ = 0;
  std::string finish_reason_ = "stop";
  StreamedToolCalls streamed_;
  bool finished_ = false;
};

// The decoder over the body of an accepted answer, driven by pulls; owns the body.
std::unique_ptr<ChatChunkStream> ollama_stream_decoder(base::http::ResponseStream body,
                                                       OllamaDecoderOptions options = {});

// The whole answer of a call without streaming as the chat-completion shape every caller of
// ProviderHandle::chat reads: the content (empty when not a text), the calls of its
// `tool_calls` in order (index and id "call_{n}" by position, the name or "unknown", the
// arguments as text), "tool_calls" or "stop", and the two counts as usage.
nlohmann::json convert_ollama_answer(const nlohmann::json& answer);

}  // namespace libdrov::llm::models::client
