#include "llm/models/client/messages_stream.h"

#include <exception>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/members.h"
#include "base/json/read.h"
#include "base/unicode.h"
#include "llm/models/client/messages_events.h"
#include "llm/models/client/provider_http.h"
#include "llm/models/provider_logging.h"

namespace libdrov::llm::models::client {
namespace {

using EventItem = base::Result<messages_client::StreamEvent>;

constexpr std::string_view kOperation = "stream_chat";
constexpr std::string_view kCutShort =
    "Anthropic stream error: the stream ended before the message was complete";

// The raw-event record of the packet log: the data as JSON when it reads as JSON, else as text.
nlohmann::json raw_event_record(const base::sse::Event& event) {
  auto data = base::json::parse(event.data);
  return {{"event", event.event}, {"data", data ? std::move(*data) : nlohmann::json(event.data)}};
}

EventItem typed_event(const base::sse::Event& event) {
  if (event.event == "error") {
    auto error = messages_client::read_error_event_data(event.data);
    if (!error) return std::unexpected(std::move(error.error()));
    return messages_client::StreamEvent{messages_client::ErrorEvent{std::move(*error)}};
  }
  if (event.event == "ping") return messages_client::StreamEvent{messages_client::PingEvent{}};
  return messages_client::deserialize_stream_event(event.data);
}

// Once the body has failed or the event parser is broken nothing more can be read, so the
// stream ends after handing out what it has (and the connection is released at once).
class ResponseEventSource final : public MessagesEventSource {
 public:
  ResponseEventSource(ProviderVariant variant, base::http::ResponseStream response)
      : variant_(variant), body_(std::move(response)) {}

  std::optional<EventItem> next(std::stop_token stop) override {
    while (true) {
      while (next_item_ < items_.size()) {
        messages_client::SseItem& item = items_[next_item_++];
        if (!item) return EventItem(std::unexpected(std::move(item.error())));
        if (item->data.empty()) continue;
        if (packet_log_enabled()) log_raw_json_event(variant_, raw_event_record(*item));
        return typed_event(*item);
      }
      items_.clear();
      next_item_ = 0;
      if (!body_) return std::nullopt;
      auto more = body_->next_into(bytes_, stop);
      if (!more) {
        items_.push_back(std::unexpected(base::Error("Transport error: " + more.error().message)));
        body_.reset();
      } else if (!*more) {
        sse_.finish(items_);
        body_.reset();
        if (items_.empty() && is_error_document(head_.whole())) {
          items_.push_back(base::sse::Event{"error", std::move(head_.whole()), std::nullopt, std::nullopt});
        }
      } else {
        head_.read(bytes_);
        sse_.feed(bytes_, items_);
        if (!items_.empty()) head_.event_seen();
        if (sse_.broken()) body_.reset();
      }
    }
  }

 private:
  // A body that ended without any event and is the protocol's error object as a JSON document
  // is read as the error event it stands for.
  static bool is_error_document(std::string_view body) {
    auto value = base::json::parse(base::unicode::trim(body));
    return value && base::json::string_member(*value, "type") == "error";
  }

  ProviderVariant variant_;
  std::optional<base::http::ResponseStream> body_;
  messages_client::MessagesSseDecoder sse_;
  // Kept between reads for their room: the last bytes read and the events they completed,
  // handed out from `next_item_` on.
  std::string bytes_;
  std::vector<messages_client::SseItem> items_;
  std::size_t next_item_ = 0;
  BodyBeforeEvents head_;
};

class ClientEventSource final : public MessagesEventSource {
 public:
  explicit ClientEventSource(messages_client::MessagesEventStream stream) : stream_(std::move(stream)) {}

  std::optional<EventItem> next(std::stop_token stop) override {
    auto item = stream_.next(stop);
    if (!item) return std::nullopt;
    if (!*item) return EventItem(std::unexpected(item->error().to_error()));
    return EventItem(std::move(**item));
  }

 private:
  messages_client::MessagesEventStream stream_;
};

// One provider event in flight: the input is asked for the next one only after every chunk of
// the current one has been handed out.
class MessagesChunkStream final : public ChatChunkStream {
 public:
  MessagesChunkStream(ProviderVariant variant, std::unique_ptr<MessagesEventSource> input)
      : variant_(variant), input_(std::move(input)) {}

  std::optional<base::Result<ChatChunk>> next(const std::stop_token& stop) override {
    if (!input_) return std::nullopt;
    if (failed_) {
      // A consumer that passes over a failure and pulls on must not take the end for a whole
      // message.
      if (cut_due()) return report_cut();
      end();
      return std::nullopt;
    }
    while (next_chunk_ == chunks_.size()) {
      chunks_.clear();
      next_chunk_ = 0;
      auto item = input_->next(stop);
      if (!item) {
        // A body that closes once the message has begun but before its stop reason is a cut
        // answer, whose text and tool arguments may be half sent.
        if (cut_due()) return report_cut();
        end();
        return std::nullopt;
      }
      if (!*item) {
        log_provider_error(variant_, kOperation, item->error().message);
        return fail_with(std::move(item->error()));
      }
      if (!std::holds_alternative<messages_client::PingEvent>((*item)->value) &&
          !std::holds_alternative<messages_client::ErrorEvent>((*item)->value))
        started_ = true;
      log_messages_stream_event(variant_, **item);
      auto form = json_form(**item);
      if (!form) return fail_with(std::move(form.error()));
      auto chunks = handle_stream_event(state_, *form);
      if (!chunks) return fail_with(std::move(chunks.error()));
      chunks_ = std::move(*chunks);
    }
    return std::move(chunks_[next_chunk_++]);
  }

 private:
  static base::Result<nlohmann::json> json_form(const messages_client::StreamEvent& event) {
    try {
      return messages_client::serialize_stream_event(event);
    } catch (const std::exception& e) {
      return base::fail(e.what());
    }
  }

  std::optional<base::Result<ChatChunk>> fail_with(base::Error error) {
    failed_ = true;
    return base::Result<ChatChunk>(std::unexpected(std::move(error)));
  }

  // The message has begun and has had no stop reason, and its cut is not yet reported.
  bool cut_due() const { return started_ && !state_.finish_sent && !cut_reported_; }

  std::optional<base::Result<ChatChunk>> report_cut() {
    cut_reported_ = true;
    return fail_with(base::Error(std::string(kCutShort)));
  }

  void end() {
    input_.reset();
    state_ = MessagesStreamState{};
    chunks_.clear();
    next_chunk_ = 0;
  }

  ProviderVariant variant_;
  std::unique_ptr<MessagesEventSource> input_;  // none once the stream has ended
  MessagesStreamState state_;
  std::vector<ChatChunk> chunks_;  // of the current event, handed out from `next_chunk_` on
  std::size_t next_chunk_ = 0;
  bool failed_ = false;   // a failure was handed out: the stream ends (after the cut, if due)
  bool started_ = false;  // an event of the message itself (not a ping or an error) has come
  bool cut_reported_ = false;
};

}  // namespace

std::unique_ptr<MessagesEventSource> messages_response_stream(ProviderVariant variant,
                                                              base::http::ResponseStream response) {
  return std::make_unique<ResponseEventSource>(variant, std::move(response));
}

std::unique_ptr<MessagesEventSource> messages_client_source(messages_client::MessagesEventStream stream) {
  return std::make_unique<ClientEventSource>(std::move(stream));
}

std::unique_ptr<ChatChunkStream> anthropic_stream_decoder(ProviderVariant variant,
                                                          std::unique_ptr<MessagesEventSource> input) {
  return std::make_unique<MessagesChunkStream>(variant, std::move(input));
}

}  // namespace libdrov::llm::models::client
