#include "llm/models/chat_chunk.h"

namespace libdrov::llm::models {

namespace {

std::uint64_t count_at(const nlohmann::json& usage, const nlohmann::json::json_pointer& pointer) {
  if (!usage.is_object() || !usage.contains(pointer)) return 0;
  const nlohmann::json& v = usage.at(pointer);
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return 0;
}

// What a usage without figures (null) becomes; copied whole, which compares no keys.
const nlohmann::json& zero_usage() {
  static const nlohmann::json usage = {{"cache_creation_input_tokens", std::uint64_t{0}},
                                       {"input_cached_tokens", std::uint64_t{0}},
                                       {"input_tokens", std::uint64_t{0}},
                                       {"output_thinking_tokens", std::uint64_t{0}},
                                       {"output_tokens", std::uint64_t{0}}};
  return usage;
}

}  // namespace

NormalizedUsage usage_from_chat_completions(const nlohmann::json& usage) {
  static const nlohmann::json::json_pointer kPrompt("/prompt_tokens");
  static const nlohmann::json::json_pointer kCached("/prompt_tokens_details/cached_tokens");
  static const nlohmann::json::json_pointer kCompletion("/completion_tokens");
  static const nlohmann::json::json_pointer kReasoning("/completion_tokens_details/reasoning_tokens");
  return NormalizedUsage{count_at(usage, kPrompt), count_at(usage, kCached), count_at(usage, kCompletion),
                         count_at(usage, kReasoning), 0};
}

void apply_chat_completions_usage(nlohmann::json& chunk) {
  if (!chunk.is_object()) return;
  auto it = chunk.find("usage");
  if (it == chunk.end()) return;
  nlohmann::json& usage = *it;
  if (usage.is_null()) {
    usage = zero_usage();
    return;
  }
  if (!usage.is_object()) return;
  const NormalizedUsage figures = usage_from_chat_completions(usage);
  usage["input_tokens"] = figures.input_tokens;
  usage["input_cached_tokens"] = figures.input_cached_tokens;
  usage["output_tokens"] = figures.output_tokens;
  usage["output_thinking_tokens"] = figures.output_thinking_tokens;
  usage["cache_creation_input_tokens"] = figures.cache_creation_input_tokens;
}

}  // namespace libdrov::llm::models
