#include "llm/models/client/coding_plan_stream.h"

#include <utility>
#include <vector>

#include "base/record/writer.h"
#include "llm/models/client/openai_chat.h"
#include "llm/models/provider_logging.h"
#include "logging/logging.h"

namespace libdrov::llm::models::client {
namespace {

constexpr std::string_view kLogTarget = "libdrov::llm::models::client::alibaba_cloud_coding_plan";
constexpr std::string_view kOperation = "stream_chat";
constexpr ProviderVariant kVariant = ProviderVariant::AlibabaCloudCodingPlan;

ChatChunk delta_chunk(ChatChunkDelta delta) {
  ChatChunk chunk;
  chunk.choices.emplace_back().delta = std::move(delta);
  return chunk;
}

class CodingPlanChunkStream final : public ChatChunkStream {
 public:
  CodingPlanChunkStream(std::unique_ptr<SseEventSource> source, StreamDecoderOptions options,
                        std::string model, CodingPlanFallback fallback)
      : source_(std::move(source)),
        decoder_(with_skipped_chunks(std::move(options))),
        model_(std::move(model)),
        fallback_(std::move(fallback)) {}

  std::optional<StreamItem> next(const std::stop_token& stop) override {
    while (ready_.empty() && !decoder_.finished()) {
      auto event = source_->next(stop);
      if (!event) {
        closed_early(stop);
      } else if (!*event && (stop.stop_requested() || decoder_.saw_chunk())) {
        // Only a stream the server closed itself counts as ended: an answer whose transfer broke
        // off after some chunk is cut short, and is handed on as cut.
        decoder_.transport_failure(event->error().message, ready_);
        decoder_.end_quietly(ready_);
      } else if (!*event) {
        // Before any chunk nothing is lost: the answer is asked for again whole.
        logging::log_warn(kLogTarget, "[AlibabaCloudCodingPlan] Stream broke off: {}",
                          event->error().message);
        closed_early(stop);
      } else {
        decoder_.feed((*event)->data, ready_);
      }
      if (decoder_.finished()) {
        source_->release(stop);
        fallback_ = {};
      }
    }
    if (ready_.empty()) return std::nullopt;
    std::optional<StreamItem> item(std::move(ready_.front()));
    ready_.pop_front();
    return item;
  }

 private:
  static StreamDecoderOptions with_skipped_chunks(StreamDecoderOptions options) {
    options.on_chunk_without_choices = [](std::string_view text) {
      logging::log_warn(kLogTarget,
                        "[AlibabaCloudCodingPlan] Skip malformed stream chunk without choices: {}", text);
    };
    return options;
  }

  void closed_early(std::stop_token stop) {
    if (decoder_.saw_chunk()) {
      logging::log_warn(kLogTarget,
                        "[AlibabaCloudCodingPlan] Stream ended after partial data, treating as graceful end");
    } else {
      ask_whole(stop);
    }
    decoder_.end_quietly(ready_);
  }

  // The same conversation sent once without streaming, its answer handed out as chunks.
  void ask_whole(std::stop_token stop) {
    if (!fallback_.client || !fallback_.request) {
      ready_.push_back(
          base::fail("OpenAI stream ended before any valid choices for model '" + model_ +
                     "'. This usually means the model/endpoint is not stream-compatible or the model "
                     "is unavailable on this endpoint."));
      return;
    }
    logging::log_warn(
        kLogTarget,
        "[AlibabaCloudCodingPlan] Stream ended before valid choices; trying non-stream fallback for "
        "model '{}'",
        model_);
    const ChatCompletionsRequest request = std::move(*fallback_.request);
    fallback_.request.reset();
    auto response = send_chat_completion(*fallback_.client, request, "OpenAI", stop);
    if (!response) {
      log_provider_error(kVariant, kOperation, "fallback failed: " + response.error().message);
      ready_.push_back(base::fail("OpenAI stream ended before any valid choices for model '" + model_ +
                                  "', and non-stream fallback failed: " + response.error().message));
      return;
    }
    if (packet_log_enabled())
      log_openai_response(kVariant, kOperation, base::record::write_sorted(*response));
    if (!response->choices.empty()) {
      ResponseMessage& message = response->choices.front().message;
      if (message.content && !message.content->empty())
        decoder_.add_chunk(delta_chunk({.content = std::move(message.content)}), ready_);
      if (message.tool_calls && !message.tool_calls->empty()) {
        std::vector<ChatChunkToolCall> calls;
        for (std::size_t i = 0; i < message.tool_calls->size(); ++i) {
          ResponseToolCall& call = (*message.tool_calls)[i];
          calls.push_back({i, call.id.value_or("unknown"), "function",
                           ChatChunkFunction{call.function.name.value_or("unknown"),
                                             call.function.arguments.value_or("{}")}});
        }
        decoder_.add_chunk(delta_chunk({.tool_calls = std::move(calls)}), ready_);
      }
    }
    ChatChunk usage;
    usage.usage = response->usage ? normalized_usage(*response->usage) : NormalizedUsage{};
    decoder_.add_chunk(std::move(usage), ready_);
  }

  std::unique_ptr<SseEventSource> source_;
  OpenAiStreamDecoder decoder_;
  std::string model_;
  CodingPlanFallback fallback_;  // emptied once the stream is over
  ReadyItems ready_;
};

}  // namespace

std::unique_ptr<ChatChunkStream> coding_plan_stream_decoder(std::unique_ptr<SseEventSource> source,
                                                            StreamDecoderOptions options, std::string model,
                                                            CodingPlanFallback fallback) {
  return std::make_unique<CodingPlanChunkStream>(std::move(source), std::move(options), std::move(model),
                                                 std::move(fallback));
}

}  // namespace libdrov::llm::models::client
