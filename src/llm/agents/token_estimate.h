// A tokenizer-free estimate of how many tokens a text, a JSON value or a whole request takes:
// CJK characters and all others are counted apart and each count is divided by its own
// characters-per-token ratio, rounded up. Pure, never fails, any thread; sums saturate at the
// 32-bit maximum.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/models/message.h"

namespace libdrov::llm::agents {

// The ratios the turn loop and the request display use; compaction passes its configured pair.
inline constexpr double kCjkCharsPerToken = 1.5;
inline constexpr double kNonCjkCharsPerToken = 4.0;

// True for the scalar values of the CJK symbol, kana, ideograph and Hangul-syllable blocks.
bool is_cjk_char(char32_t c);

// ceil(cjk / cjk_ratio) + ceil(other / other_ratio) in single precision; a ratio below 0.1 (or
// not a number) counts as 0.1. Invalid UTF-8 counts one other character per maximal subpart.
std::uint32_t estimate_text_tokens(std::string_view text, double cjk_chars_per_token,
                                   double non_cjk_chars_per_token);

// Strings by their content, numbers by their JSON text, booleans as "true"/"false", null as 0,
// arrays and objects as the sum of their element / member values (member names not counted).
std::uint32_t estimate_json_tokens(const nlohmann::json& value, double cjk_chars_per_token,
                                   double non_cjk_chars_per_token);

// Role name, content, reasoning, tool_call_id and each call's id, name and arguments, each
// rounded on its own. No fixed overhead.
std::uint32_t estimate_message_tokens(const models::OpenAiMessage& message, double cjk, double non_cjk);

// estimate_message_tokens of each message plus every tool definition.
std::uint32_t estimate_messages_tokens(const std::vector<models::OpenAiMessage>& messages,
                                       const std::vector<nlohmann::json>& tool_definitions, double cjk,
                                       double non_cjk);

}  // namespace libdrov::llm::agents
