// The normalised stream item every provider client hands the agent loop (a JSON object in the
// chat-completion chunk form), the five usage figures, and the pull interface of a stream.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/record/field.h"

namespace libdrov::llm::models {

// {"choices": [{"delta": {...}, "finish_reason": ...}], "usage": {...}, ...}; keys sorted.
using ChatChunk = nlohmann::json;

struct NormalizedUsage {
  std::uint64_t input_tokens = 0;  // prompt tokens, cached ones included
  std::uint64_t input_cached_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t output_thinking_tokens = 0;
  std::uint64_t cache_creation_input_tokens = 0;

  static constexpr auto kRecord = base::record::describe<NormalizedUsage>(
      "struct NormalizedUsage",
      base::record::field("input_tokens", &NormalizedUsage::input_tokens).or_default(),
      base::record::field("input_cached_tokens", &NormalizedUsage::input_cached_tokens).or_default(),
      base::record::field("output_tokens", &NormalizedUsage::output_tokens).or_default(),
      base::record::field("output_thinking_tokens", &NormalizedUsage::output_thinking_tokens).or_default(),
      base::record::field("cache_creation_input_tokens", &NormalizedUsage::cache_creation_input_tokens)
          .or_default());

  friend bool operator==(const NormalizedUsage&, const NormalizedUsage&) = default;
};

// The figures of a chat-completions usage value: `prompt_tokens`, the cached tokens of
// `prompt_tokens_details`, `completion_tokens` and the reasoning tokens of
// `completion_tokens_details`; anything but a non-negative integer counts as 0.
NormalizedUsage usage_from_chat_completions(const nlohmann::json& usage);

// Sets the five keys on the object's `usage` (a null usage becomes an object first), keeping the
// provider's own keys; an object without `usage`, or with a usage that is not an object or
// null, is left alone.
void apply_chat_completions_usage(nlohmann::json& chunk);

// A provider stream: each pull yields the next chunk or a failure item (a failure does not end
// the stream), driving the transfer as it goes; nullopt is the end, and a finished stream stays
// finished. Pulled by one thread at a time; `stop` cancels a pull that waits. Dropping the stream
// ends its transfer. Items hold no reference into the stream.
class ChatChunkStream {
 public:
  virtual ~ChatChunkStream() = default;
  virtual std::optional<base::Result<ChatChunk>> next(std::stop_token stop) = 0;
};

}  // namespace libdrov::llm::models
