// The Messages client: an API key, the protocol version and an HTTP client of its own, bound to
// one endpoint, "https://{host}/v1/messages" with the host set by the build. Each operation POSTs
// a request with the headers x-api-key, anthropic-version and content-type, in that order, and
// returns the answer or a MessagesApiError. Redirects are not followed (the request carries the
// key); connecting is bounded at 30 s and a silent connection at 10 min. Every wait is cancellable
// through the stop token. Immutable after construction; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http/client.h"
#include "base/http/message.h"
#include "messages_client/error.h"
#include "messages_client/event_stream.h"
#include "messages_client/request.h"
#include "messages_client/response.h"

namespace libdrov::messages_client {

inline constexpr std::string_view kApiVersion = "2023-06-01";
inline constexpr std::chrono::seconds kConnectTimeout{30};
inline constexpr std::chrono::minutes kIdleTimeout{10};
// The most of a success body kept; a longer one fails as undecodable.
inline constexpr std::size_t kResponseBodyLimit = std::size_t{64} << 20;

// "https://{host}", what callers compare a configured base URL with (after trimming "/").
std::string messages_origin();
// The origin followed by "/v1/messages".
std::string messages_endpoint();

class MessagesClient {
 public:
  // The compiled-in endpoint.
  explicit MessagesClient(std::string api_key);
  // Another endpoint URL, for tests that serve the protocol on a loopback port.
  MessagesClient(std::string api_key, std::string endpoint_url);
  // Either endpoint with a limit on each whole exchange, a streamed body included (0: none).
  MessagesClient(std::string api_key, std::string endpoint_url, std::chrono::milliseconds total_timeout);

  const std::string& api_key() const { return api_key_; }
  const std::string& version() const { return version_; }
  const std::string& endpoint() const { return endpoint_; }

  // The POST to the endpoint with the three headers and `body`.
  base::http::Request build_request(std::string body) const;
  // Sends a built request; an HTTP client that could not be set up fails here.
  base::Result<base::http::ResponseStream> open(const base::http::Request& request,
                                                std::stop_token stop) const;

 private:
  std::string api_key_;
  std::string version_;
  std::string endpoint_;
  std::optional<base::http::Client> http_;
  std::optional<base::Error> http_failure_;  // why http_ is missing
};

MessagesClient messages_client_new(std::string api_key);

template <typename T>
using MessagesResult = std::expected<T, MessagesApiError>;

// Sends `request` with "stream": false; only status 200 is a success.
MessagesResult<MessagesResponse> messages_create(const MessagesClient& client, MessagesRequest request,
                                                 std::stop_token stop = {});
// Sends `request` with "stream": true; any status from 200 to 299 starts the stream, which owns
// the answer and may outlive the client.
MessagesResult<MessagesEventStream> messages_create_stream(const MessagesClient& client,
                                                           MessagesRequest request,
                                                           std::stop_token stop = {});

// The error for an answer whose status is not a success; reads (and bounds) its body, as text in
// the character set its content type names (UTF-8 when none).
MessagesApiError messages_error_from_response(base::http::ResponseStream response, std::stop_token stop);
// The mapping itself, from the status, the headers and the body as read; a 429 or 503 also
// carries the wait its Retry-After asks for (seconds or an HTTP date).
MessagesApiError messages_error_from_parts(int status, const base::http::Headers& headers,
                                           std::string_view body);
// A `retry-after` value: visible ASCII or tab only, an optional "+" and decimal digits that fit
// in 64 bits; anything else (a date, "1.5", "-1", blanks) gives none.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

}  // namespace libdrov::messages_client
