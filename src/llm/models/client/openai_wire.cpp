#include "llm/models/client/openai_wire.h"

#include "base/json/write.h"
#include "base/record/read.h"
#include "base/record/writer.h"
#include "llm/models/chat_chunk.h"

namespace libdrov::llm::models::client {

namespace {

nlohmann::json unordered(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [k, v] : value.items()) out[k] = unordered(v);
      return out;
    }
    case nlohmann::ordered_json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& v : value) out.push_back(unordered(v));
      return out;
    }
    case nlohmann::ordered_json::value_t::null: return nullptr;
    case nlohmann::ordered_json::value_t::boolean: return value.get<bool>();
    case nlohmann::ordered_json::value_t::string: return value.get<std::string>();
    case nlohmann::ordered_json::value_t::number_integer: return value.get<std::int64_t>();
    case nlohmann::ordered_json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case nlohmann::ordered_json::value_t::number_float: return value.get<double>();
    case nlohmann::ordered_json::value_t::binary:
    case nlohmann::ordered_json::value_t::discarded: return nullptr;
  }
  return nullptr;
}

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
  nlohmann::json out = unordered(rec::write_value(chunk));
  zero_missing_counts(out);
  return out;
}

base::Result<ChatCompletionResponse> parse_response(std::string_view text) {
  return rec::read_json<ChatCompletionResponse>(text);
}

nlohmann::json response_to_json(const ChatCompletionResponse& response) {
  nlohmann::json out = unordered(rec::write_value(response));
  zero_missing_counts(out);
  apply_chat_completions_usage(out);
  return out;
}

}  // namespace libdrov::llm::models::client
