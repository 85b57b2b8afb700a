// The records of the Gemini generate-content protocol, by its camelCase JSON names: the request
// body both calls send, and the response each call (or each event of a stream) brings. Reading
// is lenient where the protocol grows (unknown members skipped, every member optional, counts
// that are not non-negative integers read as absent) and strict on a member of the wrong type.
// Plain values; pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/record/field.h"
#include "llm/models/client/openai_wire.h"

namespace libdrov::llm::models::client {

struct GeminiFunctionCall {
  std::string name;
  std::optional<nlohmann::json> args;
  static constexpr auto kRecord = rec::describe<GeminiFunctionCall>(
      "struct FunctionCall", rec::field("name", &GeminiFunctionCall::name).or_default(),
      rec::field("args", &GeminiFunctionCall::args));
  friend bool operator==(const GeminiFunctionCall&, const GeminiFunctionCall&) = default;
};

struct GeminiFunctionResponse {
  std::string name;
  nlohmann::json response;
  static constexpr auto kRecord = rec::describe<GeminiFunctionResponse>(
      "struct FunctionResponse", rec::field("name", &GeminiFunctionResponse::name).or_default(),
      rec::field("response", &GeminiFunctionResponse::response).or_default());
  friend bool operator==(const GeminiFunctionResponse&, const GeminiFunctionResponse&) = default;
};

// One part of a content: a text (reasoning when `thought` is true), a function call or a
// function response. Parts of other kinds read as a part without any of these.
struct GeminiPart {
  std::optional<std::string> text;
  std::optional<bool> thought;
  std::optional<GeminiFunctionCall> function_call;
  std::optional<GeminiFunctionResponse> function_response;
  static constexpr auto kRecord = rec::describe<GeminiPart>(
      "struct Part", rec::field("text", &GeminiPart::text), rec::field("thought", &GeminiPart::thought),
      rec::field("functionCall", &GeminiPart::function_call),
      rec::field("functionResponse", &GeminiPart::function_response));
  friend bool operator==(const GeminiPart&, const GeminiPart&) = default;
};

struct GeminiContent {
  std::optional<std::string> role;  // "user" or "model"; none for a system instruction
  std::vector<GeminiPart> parts;
  static constexpr auto kRecord =
      rec::describe<GeminiContent>("struct Content", rec::field("role", &GeminiContent::role),
                                   rec::field("parts", &GeminiContent::parts).or_default());
  friend bool operator==(const GeminiContent&, const GeminiContent&) = default;
};

struct GeminiFunctionDeclaration {
  std::string name;
  std::string description;
  std::optional<nlohmann::json> parameters;
  std::optional<nlohmann::json> response;
  std::optional<std::string> behavior;
  static constexpr auto kRecord = rec::describe<GeminiFunctionDeclaration>(
      "struct FunctionDeclaration", rec::field("name", &GeminiFunctionDeclaration::name),
      rec::field("description", &GeminiFunctionDeclaration::description),
      rec::field("parameters", &GeminiFunctionDeclaration::parameters),
      rec::field("response", &GeminiFunctionDeclaration::response),
      rec::field("behavior", &GeminiFunctionDeclaration::behavior));
  friend bool operator==(const GeminiFunctionDeclaration&, const GeminiFunctionDeclaration&) = default;
};

struct GeminiTool {
  std::vector<GeminiFunctionDeclaration> function_declarations;
  static constexpr auto kRecord = rec::describe<GeminiTool>(
      "struct Tool", rec::field("functionDeclarations", &GeminiTool::function_declarations).or_default());
  friend bool operator==(const GeminiTool&, const GeminiTool&) = default;
};

struct GeminiGenerationConfig {
  float temperature = 0;
  float top_p = 1;
  std::int32_t max_output_tokens = 0;
  static constexpr auto kRecord = rec::describe<GeminiGenerationConfig>(
      "struct GenerationConfig", rec::field("temperature", &GeminiGenerationConfig::temperature),
      rec::field("topP", &GeminiGenerationConfig::top_p),
      rec::field("maxOutputTokens", &GeminiGenerationConfig::max_output_tokens));
  friend bool operator==(const GeminiGenerationConfig&, const GeminiGenerationConfig&) = default;
};

// The body of both calls; members written in this order, absent ones left out.
struct GenerateContentRequest {
  std::vector<GeminiContent> contents;
  std::optional<GeminiContent> system_instruction;
  std::optional<std::vector<GeminiTool>> tools;
  GeminiGenerationConfig generation_config;
  static constexpr auto kRecord = rec::describe<GenerateContentRequest>(
      "struct GenerateContentRequest", rec::field("contents", &GenerateContentRequest::contents),
      rec::field("systemInstruction", &GenerateContentRequest::system_instruction),
      rec::field("tools", &GenerateContentRequest::tools),
      rec::field("generationConfig", &GenerateContentRequest::generation_config));
  friend bool operator==(const GenerateContentRequest&, const GenerateContentRequest&) = default;
};

struct GeminiCandidate {
  std::optional<GeminiContent> content;
  std::optional<std::string> finish_reason;
  static constexpr auto kRecord =
      rec::describe<GeminiCandidate>("struct Candidate", rec::field("content", &GeminiCandidate::content),
                                     rec::field("finishReason", &GeminiCandidate::finish_reason));
  friend bool operator==(const GeminiCandidate&, const GeminiCandidate&) = default;
};

struct GeminiUsageMetadata {
  std::optional<std::uint64_t> prompt_token_count;
  std::optional<std::uint64_t> candidates_token_count;
  std::optional<std::uint64_t> thoughts_token_count;
  std::optional<std::uint64_t> cached_content_token_count;
  std::optional<std::uint64_t> total_token_count;
  static constexpr auto kRecord = rec::describe<GeminiUsageMetadata>(
      "struct UsageMetadata",
      rec::field("promptTokenCount", &GeminiUsageMetadata::prompt_token_count).read_with<LenientCount>(),
      rec::field("candidatesTokenCount", &GeminiUsageMetadata::candidates_token_count)
          .read_with<LenientCount>(),
      rec::field("thoughtsTokenCount", &GeminiUsageMetadata::thoughts_token_count).read_with<LenientCount>(),
      rec::field("cachedContentTokenCount", &GeminiUsageMetadata::cached_content_token_count)
          .read_with<LenientCount>(),
      rec::field("totalTokenCount", &GeminiUsageMetadata::total_token_count).read_with<LenientCount>());
  friend bool operator==(const GeminiUsageMetadata&, const GeminiUsageMetadata&) = default;
};

// One response; an error the server reports in place of one (`error`) is kept to fail on.
struct GenerateContentResponse {
  std::optional<std::vector<GeminiCandidate>> candidates;
  std::optional<GeminiUsageMetadata> usage_metadata;
  std::optional<std::string> model_version;
  std::optional<std::string> response_id;
  std::optional<nlohmann::json> error;
  static constexpr auto kRecord = rec::describe<GenerateContentResponse>(
      "struct GenerateContentResponse", rec::field("candidates", &GenerateContentResponse::candidates),
      rec::field("usageMetadata", &GenerateContentResponse::usage_metadata),
      rec::field("modelVersion", &GenerateContentResponse::model_version),
      rec::field("responseId", &GenerateContentResponse::response_id),
      rec::field("error", &GenerateContentResponse::error));
  friend bool operator==(const GenerateContentResponse&, const GenerateContentResponse&) = default;
};

std::string generate_request_body(const GenerateContentRequest& request);

// One response, or the reader's failure text; a response holding `error` fails with
// "Gemini API error: {message}" (the error's `message`, else its compact JSON).
base::Result<GenerateContentResponse> parse_generate_response(std::string_view text);

// The response written out, keys sorted, for the packet log.
nlohmann::json generate_response_json(const GenerateContentResponse& response);

// The five figures of a usage metadata; absent counts are 0.
NormalizedUsage gemini_usage(const GeminiUsageMetadata& usage);

// "MAX_TOKENS" is "length", "SAFETY" "content_filter", any other reason "stop".
std::string gemini_finish_reason(const std::string& reason);

}  // namespace libdrov::llm::models::client
