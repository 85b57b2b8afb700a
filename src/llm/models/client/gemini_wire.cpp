/*
 * Turns Gemini request and response records into text and back, and maps the usage counts and
 * finish reason to the forms shared with other providers.
 */
#include "llm/models/client/gemini_wire.h"

#include "base/json/members.h"
#include "base/json/write.h"
#include "base/record/read.h"
#include "base/record/writer.h"

namespace libdrov::llm::models::client {

std::string generate_request_body(const GenerateContentRequest& request) { return rec::write_text(request); }

base::Result<GenerateContentResponse> parse_generate_response(std::string_view text) {
  auto response = rec::read_json<GenerateContentResponse>(text);
  // A read that failed skips this check and returns below with the reader's own error.
  if (response && response->error) {
    const std::string* message = base::json::string_value(base::json::member(*response->error, "message"));
    return base::fail("Gemini API error: " +
                      (message != nullptr ? *message : base::json::write(*response->error)));
  }
  return response;
}

nlohmann::json generate_response_json(const GenerateContentResponse& response) {
  return rec::write_sorted(response);
}

NormalizedUsage gemini_usage(const GeminiUsageMetadata& usage) {
  // Filled by position: input, cached input, output, thinking, cache creation. The metadata has no
  // count for the last, so it is a fixed 0, and its total is not used.
  return {usage.prompt_token_count.value_or(0), usage.cached_content_token_count.value_or(0),
          usage.candidates_token_count.value_or(0), usage.thoughts_token_count.value_or(0), 0};
}

std::string gemini_finish_reason(const std::string& reason) {
  if (reason == "MAX_TOKENS") return "length";
  if (reason == "SAFETY") return "content_filter";
  return "stop";
}

}  // namespace libdrov::llm::models::client
