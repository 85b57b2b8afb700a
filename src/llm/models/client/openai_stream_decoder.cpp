#include "llm/models/client/openai_stream_decoder.h"

#include <algorithm>
#include <utility>

#include "base/text/truncate.h"
#include "base/unicode.h"
#include "llm/models/client/embedded_tool_calls.h"
#include "llm/models/client/openai_chunk_scan.h"
#include "llm/models/client/openai_client.h"
#include "llm/models/client/openai_wire.h"

namespace libdrov::llm::models::client {

namespace {

constexpr std::string_view kDone = "[DONE]";
// How much of an undecodable event the failure text shows.
constexpr std::size_t kShownDataBytes = 512;

}  // namespace

StreamDecoderOptions stream_decoder_options(std::string_view provider_id, bool is_reasoner) {
  StreamDecoderOptions o;
  o.provider_id = std::string(provider_id);
  if (provider_id == "openrouter") o.error_label = "OpenRouter";
  o.skip_embedded_block = provider_id == "deepseek" && is_reasoner;
  return o;
}

OpenAiStreamDecoder::OpenAiStreamDecoder(StreamDecoderOptions options) : options_(std::move(options)) {}

void OpenAiStreamDecoder::client_error(std::string_view display, std::string_view details, ReadyItems& out) {
  std::string message =
      options_.error_label + " stream error: " + std::string(display) + " (" + std::string(details) + ")";
  if (options_.on_error) options_.on_error(message);
  out.push_back(base::fail(std::move(message)));
}

void OpenAiStreamDecoder::feed(std::string_view data, ReadyItems& out) {
  // Data that opens a record is not blank, so the common event is spared the Unicode trim.
  if (finished_ || (!data.starts_with('{') && base::unicode::trim(data).empty())) return;
  if (data == kDone) {
    end(out);
    return;
  }
  // The quick reading declines every chunk with tool calls, so only the full one can bring any. A
  // packet log wants the record as read, so it always takes the full reading.
  ChatChunk& chunk = out.chunk_room();
  const bool may_hold_calls = options_.on_raw_event || !read_quickly(data, chunk);
  if (may_hold_calls) {
    auto record = parse_chunk(data);
    // A provider that fails inside a stream says so in an event: its own failure, not a chunk
    // that did not read, nor one without choices to pass over.
    if (auto error = provider_error_in(data)) {
      client_error(error->first, "Api(" + error->second + ")", out);
      return;
    }
    if (!record && options_.on_chunk_without_choices &&
        record.error().message.find("missing field `choices`") != std::string::npos) {
      options_.on_chunk_without_choices(record.error().message);
      return;
    }
    if (!record) {
      const std::string shown =
          base::unicode::from_utf8_lossy(base::text::prefix_within_bytes(data, kShownDataBytes));
      client_error("failed to decode stream event: " + record.error().message,
                   "Decode(" + record.error().message + ", data: " + shown + ")", out);
      return;
    }
    if (options_.on_raw_event) options_.on_raw_event(chunk_to_json(*record));
    chunk = stream_item(std::move(*record));
  }
  chunk_seen_ = true;
  for (const ChatChunkChoice& choice : chunk.choices) {
    if (!choice.delta.content) continue;
    const std::string& piece = *choice.delta.content;
    if (text_.size() + piece.size() > options_.max_text_bytes) {
      client_error("answer text exceeds " + std::to_string(options_.max_text_bytes) + " bytes",
                   "Overflow(" + options_.provider_id + ")", out);
      finished_ = true;
      text_.clear();
      return;
    }
    text_ += piece;
  }
  if (may_hold_calls) streamed_.note(chunk);
  out.commit_chunk();
}

bool OpenAiStreamDecoder::read_quickly(std::string_view data, ChatChunk& chunk) {
  if (skeleton_.read(data, chunk)) return true;
  if (!scan_plain_chunk(data, chunk)) return false;
  // A stream whose chunks keep differing outside their text (a member that changes every time)
  // stops keeping skeletons, which would only cost it the keeping of one per chunk.
  if (!skeleton_.empty() && skeleton_misses_ < kMaxSkeletonMisses) ++skeleton_misses_;
  if (skeleton_misses_ < kMaxSkeletonMisses) skeleton_.keep(data, chunk);
  return true;
}

void OpenAiStreamDecoder::add_chunk(ChatChunk chunk, ReadyItems& out) {
  for (const ChatChunkChoice& choice : chunk.choices) {
    if (choice.delta.content && text_.size() + choice.delta.content->size() <= options_.max_text_bytes)
      text_ += *choice.delta.content;
  }
  streamed_.note(chunk);
  out.push_back(std::move(chunk));
}

void OpenAiStreamDecoder::end_quietly(ReadyItems& out) {
  if (!finished_) end(out);
}

void OpenAiStreamDecoder::transport_failure(std::string_view message, ReadyItems& out) {
  if (finished_) return;
  client_error(message, "Transport(" + std::string(message) + ")", out);
}

void OpenAiStreamDecoder::finish(ReadyItems& out) {
  if (finished_) return;
  client_error("Stream ended before the end marker", "StreamEnded", out);
  end(out);
}

void OpenAiStreamDecoder::end(ReadyItems& out) {
  finished_ = true;
  const std::string text = std::move(text_);
  text_.clear();
  if (options_.skip_embedded_block) return;
  if (auto chunk = streamed_.block_chunk(text)) out.push_back(std::move(*chunk));
}

OpenAiChunkStream::OpenAiChunkStream(std::unique_ptr<SseEventSource> source, StreamDecoderOptions options)
    : source_(std::move(source)), decoder_(std::move(options)) {}

std::optional<StreamItem> OpenAiChunkStream::next(const std::stop_token& stop) {
  give_back_lent();
  return pull_decoded(source_, decoder_, ready_, stop);
}

std::optional<base::Result<const ChatChunk*>> OpenAiChunkStream::next_in_place(ChatChunk&,
                                                                               const std::stop_token& stop) {
  give_back_lent();
  pull_ready(source_, decoder_, ready_, stop);
  if (ready_.empty()) return std::nullopt;
  StreamItem& item = ready_.front();
  if (!item) {
    base::Result<const ChatChunk*> failure(std::unexpected(std::move(item.error())));
    ready_.pop_front();
    return failure;
  }
  lent_ = true;
  return base::Result<const ChatChunk*>(&*item);
}

void OpenAiChunkStream::give_back_lent() {
  if (!lent_) return;
  ready_.pop_front();
  lent_ = false;
}

}  // namespace libdrov::llm::models::client
