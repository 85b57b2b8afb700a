// The typed chat-completions client of one handle: an API base URL, an API key and an HTTP client
// whose connection pool lives as long as the client. Sends a request by POST to
// "{api_base}/chat/completions" and hands back the answer's server-sent events. A status outside
// 200..299 is a failure to start: "{label} stream error {status}: {message}" with the provider's
// own message, and the wait of a Retry-After header on a 429 or 503. Immutable; any thread; every wait is
// cancellable through the stop token.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/http/client.h"
#include "llm/models/client/openai_stream_decoder.h"
#include "llm/models/client/openai_wire.h"

namespace libdrov::llm::models::client {

class OpenAiClient {
 public:
  OpenAiClient(std::string api_base, std::string api_key, base::http::Client http);

  const std::string& api_base() const { return api_base_; }
  const std::string& api_key() const { return api_key_; }
  const base::http::Client& http() const { return http_; }

  // The POST of `request` to "{api_base}/chat/completions" with the protocol's headers and the
  // given Accept value; what both the streamed and the whole-answer calls send.
  base::http::Request post_request(const ChatCompletionsRequest& request, std::string_view accept) const;

  // The events of the streamed answer; the source owns the transfer and outlives the client.
  base::Result<std::unique_ptr<SseEventSource>> create_stream(const ChatCompletionsRequest& request,
                                                              std::string_view error_label,
                                                              std::stop_token stop) const;

 private:
  std::string api_base_;
  std::string api_key_;
  base::http::Client http_;
};

// The `error` member a provider puts in a JSON body in place of an answer (an event, a whole
// answer), or beside a chunk that it cuts short: its display text (the text itself, else its
// `message`, else the value written out) and the value written out. None for a body without one,
// or with one that says nothing (null, false or an empty text).
std::optional<std::pair<std::string, std::string>> provider_error_in(std::string_view body);

// The provider's message in an error body: `error.message` (or `message`, or `error` as a text)
// of a JSON body, else the body itself with surrounding white space removed.
std::string provider_error_message(std::string_view body);

// The events of an HTTP body: transfer failures and events over the decoder's bound become
// failure items, after which the source ends. A body that ends without any event, being a JSON
// document with an `error` member (a refusal sent with a success status), is that one event.
std::unique_ptr<SseEventSource> sse_source_from(base::http::ResponseStream body);

}  // namespace libdrov::llm::models::client
