// The normalised stream item every provider client hands the agent loop (the chat-completion
// chunk form as a typed value), the five usage figures, and the pull interface of a stream.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/record/field.h"

namespace libdrov::llm::models {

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

// A function-call fragment: the name, and a piece of the arguments' JSON text.
struct ChatChunkFunction {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
  friend bool operator==(const ChatChunkFunction&, const ChatChunkFunction&) = default;
};

// A tool-call fragment; fragments of one call share its stream index.
struct ChatChunkToolCall {
  std::uint64_t index = 0;
  std::optional<std::string> id;
  std::optional<std::string> type;
  std::optional<ChatChunkFunction> function;
  friend bool operator==(const ChatChunkToolCall&, const ChatChunkToolCall&) = default;
};

struct ChatChunkDelta {
  std::optional<std::string> role;
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  std::optional<std::string> refusal;
  std::optional<ChatChunkFunction> function_call;
  std::optional<std::vector<ChatChunkToolCall>> tool_calls;
  friend bool operator==(const ChatChunkDelta&, const ChatChunkDelta&) = default;
};

struct ChatChunkChoice {
  std::uint32_t index = 0;
  ChatChunkDelta delta;
  std::optional<std::string> finish_reason;
  std::optional<nlohmann::json> logprobs;
  friend bool operator==(const ChatChunkChoice&, const ChatChunkChoice&) = default;
};

// One stream item. A provider that reports usage on a chunk gives all five figures (zeros for
// what it left out).
struct ChatChunk {
  std::optional<std::string> id;
  std::optional<std::string> object;
  std::optional<std::uint64_t> created;
  std::optional<std::string> model;
  std::optional<std::string> service_tier;
  std::optional<std::string> system_fingerprint;
  std::vector<ChatChunkChoice> choices;
  std::optional<NormalizedUsage> usage;
  friend bool operator==(const ChatChunk&, const ChatChunk&) = default;
};

// The chunk in the chat-completion JSON form, keys sorted: every member of the form, null where
// it has no value, but `reasoning_content` and `usage` (the five figures) only when present. For
// logs and for comparing with a provider's own form.
nlohmann::json to_json(const ChatChunk& chunk);

// The five figures of a generic usage value, each the low 32 bits of a non-negative integer
// member, with the chat-completions names as fallbacks; five zeros when it is not an object.
NormalizedUsage read_chunk_usage(const nlohmann::json& usage);

// A chunk read from the generic form (as a fixture or another component writes it), leniently:
// members of the wrong type are ignored, choices that are not objects skipped, `usage` read by
// read_chunk_usage.
ChatChunk chunk_from_json(const nlohmann::json& value);

// The figures of a chat-completions usage value: `prompt_tokens`, the cached tokens of
// `prompt_tokens_details`, `completion_tokens` and the reasoning tokens of
// `completion_tokens_details`; anything but a non-negative integer counts as 0.
NormalizedUsage usage_from_chat_completions(const nlohmann::json& usage);

// Sets the five keys on the object's `usage` (a null usage becomes an object first), keeping the
// provider's own keys; an object without `usage`, or with a usage that is not an object or
// null, is left alone.
void apply_chat_completions_usage(nlohmann::json& chunk);

// One pull's item: a chunk or a failure.
using StreamItem = base::Result<ChatChunk>;

// A provider stream: each pull yields the next chunk or a failure item (a failure does not end
// the stream), driving the transfer as it goes; nullopt is the end, and a finished stream stays
// finished. Pulled by one thread at a time; `stop` cancels a pull that waits. Dropping the stream
// ends its transfer. Items of next() hold no reference into the stream. A pull comes once per
// chunk through every layer of streams and sources, so the token is taken by reference: a copy
// at each would count it up and down atomically, which measured as much as the decoding.
class ChatChunkStream {
 public:
  virtual ~ChatChunkStream() = default;
  virtual std::optional<base::Result<ChatChunk>> next(const std::stop_token& stop) = 0;
  // The same pull with the chunk read in place: it lies in the stream, or in `spare` for a stream
  // without room of its own, and stays valid until the next pull. A stream that reuses its room
  // spares the moves of a chunk and the allocations of its choices.
  virtual std::optional<base::Result<const ChatChunk*>> next_in_place(ChatChunk& spare,
                                                                      const std::stop_token& stop);
};

}  // namespace libdrov::llm::models
