/*
 * Turns the event texts of a streamed answer into chat chunks, queued for the caller.
 * GeminiChunkStream pulls from the source through the decoder, whose feed parses an event and
 * passes it to response. The decoder also collects the answer's text, which end examines for a
 * closing block chunk. Once end has run, finished_ is set and further input is ignored.
 */
#include "llm/models/client/gemini_stream.h"

#include <utility>
#include <vector>

#include "base/json/write.h"
#include "base/unicode.h"

namespace libdrov::llm::models::client {
namespace {

class GeminiChunkStream final : public ChatChunkStream {
 public:
  GeminiChunkStream(std::unique_ptr<SseEventSource> source, GeminiDecoderOptions options)
      : source_(std::move(source)), decoder_(std::move(options)) {}

  std::optional<StreamItem> next(const std::stop_token& stop) override {
    return pull_decoded(source_, decoder_, ready_, stop);
  }

 private:
  std::unique_ptr<SseEventSource> source_;
  GeminiStreamDecoder decoder_;
  // A queue, as one event can give two items: a failure and then the closing chunk from end.
  std::deque<StreamItem> ready_;
};

}  // namespace

GeminiStreamDecoder::GeminiStreamDecoder(GeminiDecoderOptions options) : options_(std::move(options)) {}

void GeminiStreamDecoder::feed(std::string_view data, std::deque<StreamItem>& out) {
  // Blank events are skipped without ending the stream; an event that does not parse ends it.
  if (finished_ || base::unicode::trim(data).empty()) return;
  auto read = parse_generate_response(data);
  if (!read) {
    transport_failure(read.error().message, out);
    return;
  }
  response(std::move(*read), out);
}

void GeminiStreamDecoder::transport_failure(std::string_view message, std::deque<StreamItem>& out) {
  if (finished_) return;
  std::string text = "Gemini stream error: " + std::string(message);
  // Reported before the text is moved into the queued error. end comes last, so a block chunk
  // would follow the error.
  if (options_.on_error) options_.on_error(text);
  out.push_back(base::fail(std::move(text)));
  end(out);
}

void GeminiStreamDecoder::finish(std::deque<StreamItem>& out) {
  if (!finished_) end(out);
}

void GeminiStreamDecoder::response(GenerateContentResponse response, std::deque<StreamItem>& out) {
  if (finished_) return;
  if (options_.on_raw_response) options_.on_raw_response(generate_response_json(response));
  ChatChunk chunk;
  if (response.usage_metadata) chunk.usage = gemini_usage(*response.usage_metadata);
  if (response.candidates && !response.candidates->empty()) {
    GeminiCandidate& candidate = response.candidates->front();
    ChatChunkChoice choice;
    if (candidate.finish_reason) choice.finish_reason = gemini_finish_reason(*candidate.finish_reason);
    ChatChunkDelta& delta = choice.delta;
    for (GeminiPart& part : candidate.content ? candidate.content->parts : std::vector<GeminiPart>{}) {
      if (part.text) {
        std::optional<std::string>& into =
            part.thought.value_or(false) ? delta.reasoning_content : delta.content;
        if (into) {
          *into += *part.text;
        } else {
          into = std::move(part.text);
        }
      } else if (part.function_call) {
        if (!delta.tool_calls) delta.tool_calls.emplace();
        const std::string arguments =
            part.function_call->args ? base::json::write(*part.function_call->args) : std::string("{}");
        // The counter runs over the whole stream, so calls arriving in separate events keep
        // distinct indexes.
        delta.tool_calls->push_back({next_index_++, std::nullopt, "function",
                                     ChatChunkFunction{std::move(part.function_call->name), arguments}});
      }
    }
    if (delta != ChatChunkDelta{} || choice.finish_reason) chunk.choices.push_back(std::move(choice));
  }
  // An event with usage alone still gives a chunk; one with neither a choice nor usage gives
  // nothing.
  if (chunk.choices.empty() && !chunk.usage) return;
  for (const ChatChunkChoice& choice : chunk.choices) {
    if (!choice.delta.content) continue;
    // With a limit of 10 and 8 bytes held, 2 more pass and 3 more fail. Only answer text counts,
    // not thoughts. On failure the held text is cleared first, so end looks at an empty text, and
    // the chunk that broke the limit is not queued.
    if (text_.size() + choice.delta.content->size() > options_.max_text_bytes) {
      text_.clear();
      transport_failure("answer text exceeds " + std::to_string(options_.max_text_bytes) + " bytes", out);
      return;
    }
    text_ += *choice.delta.content;
  }
  // Must see the chunk before the next line moves it away.
  streamed_.note(chunk);
  out.push_back(std::move(chunk));
}

void GeminiStreamDecoder::end(std::deque<StreamItem>& out) {
  finished_ = true;
  if (auto block = streamed_.block_chunk(text_)) out.push_back(std::move(*block));
  text_.clear();
}

std::unique_ptr<ChatChunkStream> gemini_stream_decoder(std::unique_ptr<SseEventSource> source,
                                                       GeminiDecoderOptions options) {
  return std::make_unique<GeminiChunkStream>(std::move(source), std::move(options));
}

}  // namespace libdrov::llm::models::client
