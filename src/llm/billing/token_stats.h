// The token figures of one model request, of a run or of a whole session. Counters are unsigned
// 32-bit and saturate: additions stop at the maximum, subtractions at 0.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace libdrov::llm::billing {

struct TokenStatsRecord {
  std::optional<std::uint64_t> server_created;
  std::optional<std::string> response_id;
  std::optional<std::string> server_model;
  std::optional<std::string> system_fingerprint;
  std::uint32_t input_tokens = 0;  // cached ones included
  std::uint32_t input_cached_tokens = 0;
  std::uint32_t output_tokens = 0;  // thinking included
  std::uint32_t output_thinking_tokens = 0;
  std::uint32_t cache_creation_input_tokens = 0;
  bool is_estimated = false;
  friend bool operator==(const TokenStatsRecord&, const TokenStatsRecord&) = default;
};

constexpr std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max()
                                                           : a + b;
}
constexpr std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// A copy of `record` whose five counters are reduced by the baseline's, each stopping at 0; the
// texts, `server_created` and `is_estimated` are the record's.
TokenStatsRecord subtract_token_baseline(const TokenStatsRecord& record, const TokenStatsRecord& baseline);

}  // namespace libdrov::llm::billing
