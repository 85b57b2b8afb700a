/*
 * Turns settings into a client and sends a generate-content request as one POST, answered either
 * by a stream of events or by a single JSON document. create_gemini_client settles the model path
 * and base URL once, so post_request can build the address of both calls by plain joining. Each
 * call looks at the status before it treats the body as an answer, and a status outside 200..299
 * becomes an error built from the provider's message. The calls are const and share only the
 * fields set at construction.
 */
#include "llm/models/client/gemini_client.h"

#include <algorithm>
#include <utility>

#include "base/http/body_text.h"
#include "base/http/status.h"
#include "base/unicode.h"
#include "base/url/path_join.h"
#include "base/url/url.h"
#include "llm/models/client/openai_client.h"
#include "llm/models/client/provider_http.h"

namespace libdrov::llm::models::client {
namespace {

// The largest whole answer read; a longer one fails rather than being decoded cut.
constexpr std::size_t kAnswerLimit = kAnswerBodyLimit;

// Control characters other than tab are refused, since a line break in a header value would end
// the header early.
bool usable_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // The unsigned cast matters: where char is signed, a byte such as 0xC3 would be negative,
    // count as below 0x20 and be refused.
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

base::Error status_failure(int status, std::string_view body) {
  return base::Error("Gemini API error " + base::http::status_text(status) + ": " +
                     provider_error_message(body));
}

}  // namespace

GeminiApiClient::GeminiApiClient(std::string base_url, std::string model_path, std::string api_key,
                                 base::http::Client http)
    : base_url_(std::move(base_url)),
      model_path_(std::move(model_path)),
      api_key_(std::move(api_key)),
      http_(std::move(http)) {}

base::http::Request GeminiApiClient::post_request(const GenerateContentRequest& request,
                                                  std::string_view method) const {
  base::http::Request http;
  http.method = "POST";
  // The method may bring its own query: "models/m" with "streamGenerateContent?alt=sse" gives
  // "models/m:streamGenerateContent?alt=sse" as the joined part.
  http.url = base::url::join_url_path(base_url_, model_path_ + ":" + std::string(method));
  http.headers = {{"x-goog-api-key", api_key_}, {"Content-Type", "application/json"}};
  http.body = generate_request_body(request);
  return http;
}

base::Result<std::unique_ptr<SseEventSource>> GeminiApiClient::stream_generate_content(
    const GenerateContentRequest& request, std::stop_token stop) const {
  auto answer = http_.open(post_request(request, "streamGenerateContent?alt=sse"), stop);
  if (!answer) return std::unexpected(std::move(answer.error()));
  const int status = answer->status();
  // Checked before the source is made, so an HTTP failure is returned here as an error and not met
  // later among the events.
  if (status < 200 || status > 299)
    return std::unexpected(status_failure(status, base::http::read_error_body_text(*answer, stop)));
  return sse_source_from(std::move(*answer));
}

base::Result<GenerateContentResponse> GeminiApiClient::generate_content(const GenerateContentRequest& request,
                                                                        std::stop_token stop) const {
  auto stream = http_.open(post_request(request, "generateContent"), stop);
  if (!stream) return std::unexpected(std::move(stream.error()));
  const int status = stream->status();
  const bool succeeded = status >= 200 && status <= 299;
  // The status comes before the body: an error answer is read only as far as the part of it
  // that is kept.
  auto answer = stream->read_all(succeeded ? kAnswerLimit : base::http::kErrorBodyLimit, stop);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!succeeded)
    return std::unexpected(
        status_failure(status, base::http::decode_body_text(answer->body, answer->headers)));
  // Truncation matters only for a success: an error body may be cut at its limit and has already
  // gone to status_failure above.
  if (answer->body_truncated) {
    return base::fail("error decoding response body: the body is longer than " +
                      std::to_string(kAnswerLimit) + " bytes");
  }
  return parse_generate_response(answer->body);
}

base::Result<GeminiApiClient> create_gemini_client(const GeminiClientSettings& settings) {
  std::string model_path =
      settings.model.starts_with("models/") ? settings.model : "models/" + settings.model;
  std::string base(base::unicode::trim(settings.base_url));
  if (base.empty()) base = kGeminiPublicEndpoint;
  // The version is looked for in the path and goes at its end: a query the base carries stays last.
  if (const std::string_view path = std::string_view(base).substr(0, base.find_first_of("?#"));
      base.find(kGeminiPublicHost) != std::string::npos && path.find("/v1beta") == std::string_view::npos &&
      path.find("/v1") == std::string_view::npos) {
    // `path` views the old text of `base`, so it must not be read after this assignment.
    base = base::url::join_url_path(base, "v1beta");
  }
  // The closing "/" ends the path, before a query the base may carry.
  if (const std::size_t path_end = std::min(base.find_first_of("?#"), base.size());
      path_end == 0 || base[path_end - 1] != '/') {
    // For "h/v1beta?x=1" path_end is 8, the place of "?", which gives "h/v1beta/?x=1"; without a
    // query it is the size, and the slash is appended.
    base.insert(path_end, 1, '/');
  }
  if (auto parsed = base::url::parse_absolute_url(base); !parsed) {
    return base::fail("Failed to parse base_url " + base::url::mask_userinfo(base),
                      std::move(parsed.error()));
  }
  // Tested before the HTTP client is made, and reported without the value, which keeps the key out
  // of the error text.
  if (!usable_header_value(settings.api_key)) return base::fail("Failed to build Gemini client");
  base::http::ClientOptions options;
  options.connect_timeout = kGeminiConnectTimeout;
  options.idle_timeout = kGeminiIdleTimeout;
  auto http = base::http::Client::create(std::move(options));
  if (!http) return base::fail("Failed to build Gemini client", std::move(http.error()));
  return GeminiApiClient(std::move(base), std::move(model_path), settings.api_key, std::move(*http));
}

}  // namespace libdrov::llm::models::client
