// The Gemini generate-content API client of one call: the model path, the versioned base URL,
// and an HTTP client of its own whose only default header is "x-goog-api-key". It sends the
// request by POST to "{base}{model}:streamGenerateContent?alt=sse" (the answer's server-sent
// events) or to "{base}{model}:generateContent" (one JSON document). Connecting is bounded at
// 30 s and a silent answer at 10 min, since a turn checks its deadline only between rounds. A
// status outside 200..299 fails with "Gemini API error {status}: {message}". Immutable; any
// thread; every wait is cancellable through the stop token.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http/client.h"
#include "llm/models/client/gemini_wire.h"
#include "llm/models/client/openai_stream_decoder.h"
#include "llm/models/provider_handle.h"

namespace libdrov::llm::models::client {

inline constexpr std::string_view kGeminiPublicHost = "generativelanguage.googleapis.com";
inline constexpr std::string_view kGeminiPublicEndpoint = "https://generativelanguage.googleapis.com/v1beta";
inline constexpr std::chrono::seconds kGeminiConnectTimeout{30};
inline constexpr std::chrono::minutes kGeminiIdleTimeout{10};

class GeminiApiClient {
 public:
  GeminiApiClient(std::string base_url, std::string model_path, std::string api_key, base::http::Client http);

  const std::string& base_url() const { return base_url_; }      // ends in "/"
  const std::string& model_path() const { return model_path_; }  // "models/{id}"

  // The POST of `request` to the model's method ("streamGenerateContent?alt=sse" or
  // "generateContent").
  base::http::Request post_request(const GenerateContentRequest& request, std::string_view method) const;

  // The events of a streamed answer; the source owns the transfer and outlives the client.
  base::Result<std::unique_ptr<SseEventSource>> stream_generate_content(const GenerateContentRequest& request,
                                                                        std::stop_token stop) const;
  base::Result<GenerateContentResponse> generate_content(const GenerateContentRequest& request,
                                                         std::stop_token stop) const;

 private:
  std::string base_url_;
  std::string model_path_;
  std::string api_key_;
  base::http::Client http_;
};

// The client for the record: the model id with "models/" in front unless it has it; the base URL
// trimmed (the public endpoint when blank), with "/v1beta" added for the public host when it
// names no version, and a closing "/". Fails with "Failed to parse base_url {url}" (the parse
// failure as cause; a user name and password in the URL shown as "***"), or "Failed to build
// Gemini client" for a key holding a control character.
base::Result<GeminiApiClient> create_gemini_client(const GeminiClientSettings& settings);

}  // namespace libdrov::llm::models::client
