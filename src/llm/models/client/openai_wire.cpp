#include "llm/models/client/openai_wire.h"

#include "base/json/write.h"
#include "base/record/read.h"
#include "base/record/writer.h"
#include "llm/models/chat_chunk.h"

namespace libdrov::llm::models::client {

namespace {

// A usage without figures still reads as one with zeros, as the provider's typed form has them.
void zero_missing_counts(nlohmann::json& object) {
  auto& usage = object["usage"];
  if (!usage.is_object()) return;
  for (const char* key : {"prompt_tokens", "completion_tokens", "total_tokens"}) {
    if (!usage.contains(key) || usage[key].is_null()) usage[key] = 0;
  }
}

}  // namespace

std::string request_body(const ChatCompletionsRequest& request) {
  return base::json::write(rec::write_value(request));
}

base::Result<ChatCompletionChunk> parse_chunk(std::string_view text) {
  return rec::read_json<ChatCompletionChunk>(text);
}

nlohmann::json chunk_to_json(const ChatCompletionChunk& chunk) {
  nlohmann::json out = rec::write_sorted(chunk);
  zero_missing_counts(out);
  return out;
}

base::Result<ChatCompletionResponse> parse_response(std::string_view text) {
  return rec::read_json<ChatCompletionResponse>(text);
}

nlohmann::json response_to_json(const ChatCompletionResponse& response) {
  nlohmann::json out = rec::write_sorted(response);
  zero_missing_counts(out);
  apply_chat_completions_usage(out);
  return out;
}

}  // namespace libdrov::llm::models::client
