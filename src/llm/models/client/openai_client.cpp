#include "llm/models/client/openai_client.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/http/retry_after.h"
#include "base/http/status.h"
#include "base/json/members.h"
#include "base/json/read.h"
#include "base/json/write.h"
#include "base/sse/decoder.h"
#include "base/unicode.h"
#include "base/url/path_join.h"
#include "llm/models/client/provider_http.h"

namespace libdrov::llm::models::client {
namespace {

class HttpEventSource final : public SseEventSource {
 public:
  explicit HttpEventSource(base::http::ResponseStream body) : body_(std::move(body)) {}

  std::optional<base::Result<base::sse::EventView>> next(const std::stop_token& stop) override {
    for (;;) {
      if (done_) return std::nullopt;
      auto event = decoder_.next();
      if (!event) return fail_once(event.error());
      if (*event) {
        head_.event_seen();
        return std::optional<base::Result<base::sse::EventView>>(std::in_place, **event);
      }
      // The last read is decoded: the next one may take its room.
      auto more = body_->next_into(bytes_, stop);
      if (!more) return fail_once(more.error());
      if (!*more) {
        done_ = true;
        if (auto end = decoder_.finish(); !end) return fail_once(end.error());
        body_.reset();
        // A body without any event that holds the provider's error is the one event it stands for.
        if (provider_error_in(base::unicode::trim(head_.whole()))) {
          return std::optional<base::Result<base::sse::EventView>>(
              std::in_place, base::sse::EventView{"message", head_.whole(), std::nullopt, std::nullopt});
        }
        return std::nullopt;
      }
      head_.read(bytes_);
      decoder_.input(bytes_);
    }
  }

  // After the end marker only the body's last bytes should follow; a server that sends more, or
  // keeps the body open, costs at most the grace period and then its connection.
  void release(const std::stop_token& stop) override {
    // A pull after the release finds the end, not a body that is gone.
    done_ = true;
    if (!body_) return;
    body_->finish(kReleaseGrace, kReleaseBytes, stop);
    body_.reset();
  }

 private:
  static constexpr std::chrono::milliseconds kReleaseGrace{50};
  static constexpr std::size_t kReleaseBytes = 64 * 1024;

  std::optional<base::Result<base::sse::EventView>> fail_once(base::Error error) {
    done_ = true;
    body_.reset();  // ends the transfer at once: nothing more will be read from it
    return base::Result<base::sse::EventView>(std::unexpected(std::move(error)));
  }

  std::optional<base::http::ResponseStream> body_;
  base::sse::Decoder decoder_;
  BodyBeforeEvents head_;
  // The last bytes read, the decoder's input until it has read them all; kept between reads so
  // that its room is reused.
  std::string bytes_;
  bool done_ = false;
};

}  // namespace

OpenAiClient::OpenAiClient(std::string api_base, std::string api_key, base::http::Client http)
    : api_base_(std::move(api_base)), api_key_(std::move(api_key)), http_(std::move(http)) {}

std::optional<std::pair<std::string, std::string>> provider_error_in(std::string_view body) {
  // Nearly every event lacks the key's bytes altogether, and is spared a second reading.
  if (body.find("\"error\"") == std::string_view::npos) return std::nullopt;
  auto value = base::json::parse(body);
  if (!value) return std::nullopt;
  const nlohmann::json* error = base::json::member(*value, "error");
  if (error == nullptr || error->is_null() || *error == false || *error == "") return std::nullopt;
  std::string written = base::json::write(*error);
  if (const std::string* text = base::json::string_value(error)) return std::pair(*text, std::move(written));
  if (const std::string* message = base::json::string_value(base::json::member(*error, "message")))
    return std::pair(*message, std::move(written));
  return std::pair(written, written);
}

std::string provider_error_message(std::string_view body) {
  auto read = base::json::parse(body);
  if (read && read->is_object()) {
    const nlohmann::json& parsed = *read;
    const nlohmann::json* error = parsed.contains("error") ? &parsed.at("error") : nullptr;
    if (error != nullptr && error->is_object() && error->contains("message") &&
        error->at("message").is_string())
      return error->at("message").get<std::string>();
    if (error != nullptr && error->is_string()) return error->get<std::string>();
    if (parsed.contains("message") && parsed.at("message").is_string())
      return parsed.at("message").get<std::string>();
  }
  return std::string(base::unicode::trim(body));
}

std::unique_ptr<SseEventSource> sse_source_from(base::http::ResponseStream body) {
  return std::make_unique<HttpEventSource>(std::move(body));
}

base::http::Request OpenAiClient::post_request(const ChatCompletionsRequest& request,
                                               std::string_view accept) const {
  base::http::Request http_request;
  http_request.method = "POST";
  http_request.url = base::url::join_url_path(api_base_, "chat/completions");
  http_request.headers = {{"Content-Type", "application/json"},
                          {"Accept", std::string(accept)},
                          {"Authorization", "Bearer " + api_key_},
                          {"OpenAI-Beta", "assistants=v2"}};
  http_request.body = request_body(request);
  return http_request;
}

base::Result<std::unique_ptr<SseEventSource>> OpenAiClient::create_stream(
    const ChatCompletionsRequest& request, std::string_view error_label, std::stop_token stop) const {
  auto opened = http_.open(post_request(request, "text/event-stream"), stop);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const int status = opened->status();
  if (status < 200 || status > 299) {
    const auto wait = base::http::retry_after_of(status, opened->headers());
    // An unreadable body still fails with the status; only the message is lost.
    std::string message = provider_error_message(base::http::read_error_body_text(*opened, stop));
    base::Error failure(std::string(error_label) + " stream error " + base::http::status_text(status) + ": " +
                        message);
    failure.retry_after = wait;
    return std::unexpected(std::move(failure));
  }
  return sse_source_from(std::move(*opened));
}

}  // namespace libdrov::llm::models::client
