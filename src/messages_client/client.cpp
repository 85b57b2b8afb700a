/*
 * Builds Messages requests, sends them over HTTP and turns every outcome into a value or a
 * MessagesApiError. Both operations go through one path: the request is serialized, build_request
 * wraps the text with the headers, and open hands it to the HTTP client. They differ in what
 * follows: messages_create reads and parses the whole body, while messages_create_stream passes
 * the open answer to an event stream. Unsuccessful statuses meet again in
 * messages_error_from_parts, which picks the error kind first and then adds the wait.
 */
#include "messages_client/client.h"

#include <limits>
#include <utility>

#include "base/http/client.h"
#include "base/http/retry_after.h"

#ifndef DROVANE_MESSAGES_HOST
#error "DROVANE_MESSAGES_HOST names the host of the Messages API endpoint"
#endif

namespace libdrov::messages_client {
namespace {

base::Result<base::http::Client> make_http_client(std::chrono::milliseconds total_timeout) {
  base::http::ClientOptions options;
  options.timeout = total_timeout;
  options.connect_timeout = kConnectTimeout;
  options.idle_timeout = kIdleTimeout;
  options.follow_redirects = false;
  return base::http::Client::create(std::move(options));
}

// Sends `request` with `stream` set as the operation requires.
base::Result<base::http::ResponseStream> send(const MessagesClient& client, MessagesRequest request,
                                              bool stream, std::stop_token stop) {
  // Overwrites whatever the caller had set, so the body sent agrees with the way the answer will
  // be read. `request` is a by-value copy, which leaves the caller's own object alone.
  request.stream = stream;
  std::string body;
  serialize_messages_request(request, body);
  return client.open(client.build_request(std::move(body)), stop);
}

}  // namespace

std::string messages_origin() { return std::string("https://") + DROVANE_MESSAGES_HOST; }
std::string messages_endpoint() { return messages_origin() + "/v1/messages"; }

MessagesClient::MessagesClient(std::string api_key)
    : MessagesClient(std::move(api_key), messages_endpoint()) {}

MessagesClient::MessagesClient(std::string api_key, std::string endpoint_url)
    : MessagesClient(std::move(api_key), std::move(endpoint_url), std::chrono::milliseconds{0}) {}

MessagesClient::MessagesClient(std::string api_key, std::string endpoint_url,
                               std::chrono::milliseconds total_timeout)
    : api_key_(std::move(api_key)), version_(kApiVersion), endpoint_(std::move(endpoint_url)) {
  // A constructor has no result to fail through, so exactly one of http_ and http_failure_ is set
  // here, and open returns the stored failure on each call.
  auto http = make_http_client(total_timeout);
  if (http) {
    http_ = std::move(*http);
  } else {
    http_failure_ = std::move(http.error());
  }
}

base::http::Request MessagesClient::build_request(std::string body) const {
  base::http::Request request;
  request.method = "POST";
  request.url = endpoint_;
  request.headers = {
      {"x-api-key", api_key_}, {"anthropic-version", version_}, {"content-type", "application/json"}};
  request.body = std::move(body);
  return request;
}

base::Result<base::http::ResponseStream> MessagesClient::open(const base::http::Request& request,
                                                              std::stop_token stop) const {
  if (!http_) return std::unexpected(http_failure_.value_or(base::Error("builder error: no HTTP client")));
  return http_->open(request, stop);
}

MessagesClient messages_client_new(std::string api_key) { return MessagesClient(std::move(api_key)); }

MessagesResult<MessagesResponse> messages_create(const MessagesClient& client, MessagesRequest request,
                                                 std::stop_token stop) {
  auto answer = send(client, std::move(request), false, stop);
  if (!answer) return std::unexpected(MessagesApiError::http(answer.error().message));
  // Stricter than the streaming operation: a 201 also goes to the error mapping, where no special
  // case matches, and ends as "API error (201): ...".
  if (answer->status() != 200) return std::unexpected(messages_error_from_response(std::move(*answer), stop));
  auto whole = answer->read_all(kResponseBodyLimit, stop);
  if (!whole) return std::unexpected(MessagesApiError::http(whole.error().message));
  // Checked before parsing, so a body cut at the limit is reported as too long and not as a JSON
  // syntax error.
  if (whole->body_truncated) {
    return std::unexpected(MessagesApiError::http("error decoding response body: the body is longer than " +
                                                  std::to_string(kResponseBodyLimit) + " bytes"));
  }
  auto response = deserialize_messages_response(whole->body);
  if (!response) {
    return std::unexpected(
        MessagesApiError::http("error decoding response body: " + response.error().message));
  }
  return std::move(*response);
}

MessagesResult<MessagesEventStream> messages_create_stream(const MessagesClient& client,
                                                           MessagesRequest request, std::stop_token stop) {
  auto answer = send(client, std::move(request), true, stop);
  if (!answer) return std::unexpected(MessagesApiError::http(answer.error().message));
  const int status = answer->status();
  if (status < 200 || status > 299)
    return std::unexpected(messages_error_from_response(std::move(*answer), stop));
  // Nothing of the body has been read yet; whatever goes wrong from here on reaches the caller as
  // an item of the stream, not as this function's result.
  return MessagesEventStream(std::move(*answer));
}

MessagesApiError messages_error_from_response(base::http::ResponseStream response, std::stop_token stop) {
  const int status = response.status();
  const base::http::Headers headers = response.headers();
  // A body that cannot be read counts as empty; the status still decides the error.
  return messages_error_from_parts(status, headers, base::http::read_error_body_text(response, stop));
}

namespace {

// Statuses without a case of their own fall through to Api with the raw body: a 404 does, and so
// does a 302, because redirects are not followed.
MessagesApiError error_of_status(int status, const base::http::Headers& headers, std::string_view body) {
  const auto code = static_cast<std::uint16_t>(status);
  if (status == 400) {
    // A 400 takes one of two kinds. With a readable error body it is Api with just the inner
    // message, shown as "API error (400): ..."; otherwise it is InvalidRequest with the body as
    // received.
    auto parsed = deserialize_api_error_response(body);
    if (!parsed) return MessagesApiError::invalid_request(std::string(body));
    return MessagesApiError::api(code, std::move(parsed->error.message), std::move(parsed->error.type));
  }
  if (status == 401 || status == 403) return MessagesApiError::authentication(std::string(body));
  if (status == 429) {
    const auto header = base::http::find_header(headers, "retry-after");
    // Only a plain number survives here. A Retry-After date leaves retry_after empty, so the text
    // says "None", although `wait` may still be set from the same header.
    return MessagesApiError::rate_limit(header ? parse_retry_after(*header) : std::nullopt,
                                        std::string(body));
  }
  if (status >= 500 && status <= 599) return MessagesApiError::server(code, std::string(body));
  return MessagesApiError::api(code, std::string(body));
}

}  // namespace

MessagesApiError messages_error_from_parts(int status, const base::http::Headers& headers,
                                           std::string_view body) {
  MessagesApiError error = error_of_status(status, headers, body);
  // Set after the kind is chosen because it does not depend on it: a 503 becomes a Server error,
  // which has no retry_after, yet can still carry a wait.
  error.wait = base::http::retry_after_of(status, headers);
  return error;
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return std::nullopt;
  }
  // Takes off a single sign: "+30" gives 30, "+" is then empty and gives none, and "++30" fails at
  // the second sign in the digit loop.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With n = 1844674407370955161, a next digit 5 still
    // passes and gives the 64-bit maximum 18446744073709551615, while a 6 lowers the bound to
    // 1844674407370955160 and gives none.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace libdrov::messages_client
