#include "llm/models/client/messages_stream.h"

#include <string>
#include <utility>

namespace libdrov::llm::models::client {
namespace {

// Until the event conversion lands, every stream hands out one failure and ends.
class UnavailableStream final : public ChatChunkStream {
 public:
  explicit UnavailableStream(ProviderVariant variant) : variant_(variant) {}
  std::optional<base::Result<ChatChunk>> next(std::stop_token) override {
    if (done_) return std::nullopt;
    done_ = true;
    return base::fail(std::string(provider_id(variant_)) + " streaming is not available yet");
  }

 private:
  ProviderVariant variant_;
  bool done_ = false;
};

class EmptySource final : public MessagesEventSource {
 public:
  std::optional<base::Result<messages::StreamEvent>> next(std::stop_token) override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<MessagesEventSource> messages_response_stream(ProviderVariant, base::http::ResponseStream) {
  return std::make_unique<EmptySource>();
}

std::unique_ptr<MessagesEventSource> messages_client_source(messages::MessagesEventStream) {
  return std::make_unique<EmptySource>();
}

std::unique_ptr<ChatChunkStream> anthropic_stream_decoder(ProviderVariant variant,
                                                          std::unique_ptr<MessagesEventSource>) {
  return std::make_unique<UnavailableStream>(variant);
}

}  // namespace libdrov::llm::models::client
