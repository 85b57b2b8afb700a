/*
 * Takes one set of token figures away from another, counter by counter, which gives what was used
 * since the baseline was taken: 500 input tokens against a baseline of 480 leave 20, and 480
 * against 500 leave 0.
 */
#include "llm/billing/token_stats.h"

namespace libdrov::llm::billing {

TokenStatsRecord subtract_token_baseline(const TokenStatsRecord& record, const TokenStatsRecord& baseline) {
  TokenStatsRecord out = record;
  out.input_tokens = saturating_sub(record.input_tokens, baseline.input_tokens);
  out.input_cached_tokens = saturating_sub(record.input_cached_tokens, baseline.input_cached_tokens);
  out.output_tokens = saturating_sub(record.output_tokens, baseline.output_tokens);
  out.output_thinking_tokens = saturating_sub(record.output_thinking_tokens, baseline.output_thinking_tokens);
  out.cache_creation_input_tokens =
      saturating_sub(record.cache_creation_input_tokens, baseline.cache_creation_input_tokens);
  return out;
}

}  // namespace libdrov::llm::billing
