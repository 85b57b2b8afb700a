// The `session_compaction` section: when and how session histories are compacted, and the ratios of
// the token estimate. The section is closed: a key it does not know fails the read. A
// default-constructed record is `session_compaction_defaults()`, what an empty or absent section
// reads as. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/record/field.h"
#include "base/record/tree.h"

namespace libdrov::config::sections {

// Characters per token of CJK text and of all other text; both required when the table is given.
struct TokenEstimationConfig {
  float cjk_chars_per_token = 1.5f;
  float non_cjk_chars_per_token = 4.0f;

  static constexpr auto kRecord = base::record::describe<TokenEstimationConfig>(
      "struct TokenEstimationConfig",
      base::record::field("cjk_chars_per_token", &TokenEstimationConfig::cjk_chars_per_token),
      base::record::field("non_cjk_chars_per_token", &TokenEstimationConfig::non_cjk_chars_per_token));
  friend bool operator==(const TokenEstimationConfig&, const TokenEstimationConfig&) = default;
};

// "auto": the summary follows the language of the conversation.
std::string default_summary_language();
// "hybrid": the byte and model estimates combined.
std::string default_estimation_strategy();

// Counts are tokens unless named otherwise; ratios are shares of the context window.
struct SessionCompactionConfig {
  bool sess_compress_enabled = true;
  std::string sess_compress_trigger_mode = "budget";
  std::uint32_t sess_compress_min_remaining_budget_required = 2048;
  std::uint32_t sess_compress_reserved_response_tokens = 4096;
  std::uint32_t sess_compress_token_estimation_safety_margin = 1024;
  std::uint32_t sess_compress_min_token_reduction_required = 128;
  std::uint32_t sess_compress_trigger_hysteresis_tokens = 1024;
  std::uint32_t sess_compress_auto_compaction_cooldown_turns = 2;
  std::uint32_t sess_compress_max_auto_compaction_retries = 1;
  std::string sess_compress_summary_output_language = default_summary_language();
  std::string sess_compress_token_estimation_strategy = default_estimation_strategy();
  std::uint32_t sess_compress_auto_threshold_tokens = 100000;
  float sess_compress_auto_compact_ratio = 0.95f;
  float sess_compress_target_history_utilization_ratio = 0.7f;
  std::uint32_t sess_compress_target_tokens = 80000;
  std::uint32_t sess_compress_keep_last_tokens = 20000;
  std::uint32_t sess_compress_recent_min_turns = 6;
  std::uint32_t sess_compress_summary_max_tokens = 1200;
  std::size_t sess_compress_tool_digest_max_chars = 2000;   // characters
  std::uint32_t sess_compress_message_overhead_tokens = 6;  // added per message
  float sess_compress_token_bytes_per_token = 4.0f;
  TokenEstimationConfig sess_compress_token_estimation;

  using Self = SessionCompactionConfig;
  static constexpr auto kRecord =
      base::record::describe<Self>(
          "struct SessionCompactionConfig",
          base::record::field("sess_compress_enabled", &Self::sess_compress_enabled).or_value(true),
          base::record::field("sess_compress_trigger_mode", &Self::sess_compress_trigger_mode)
              .or_value("budget"),
          base::record::field("sess_compress_min_remaining_budget_required",
                              &Self::sess_compress_min_remaining_budget_required)
              .or_value(std::uint32_t{2048}),
          base::record::field("sess_compress_reserved_response_tokens",
                              &Self::sess_compress_reserved_response_tokens)
              .or_value(std::uint32_t{4096}),
          base::record::field("sess_compress_token_estimation_safety_margin",
                              &Self::sess_compress_token_estimation_safety_margin)
              .or_value(std::uint32_t{1024}),
          base::record::field("sess_compress_min_token_reduction_required",
                              &Self::sess_compress_min_token_reduction_required)
              .or_value(std::uint32_t{128}),
          base::record::field("sess_compress_trigger_hysteresis_tokens",
                              &Self::sess_compress_trigger_hysteresis_tokens)
              .or_value(std::uint32_t{1024}),
          base::record::field("sess_compress_auto_compaction_cooldown_turns",
                              &Self::sess_compress_auto_compaction_cooldown_turns)
              .or_value(std::uint32_t{2}),
          base::record::field("sess_compress_max_auto_compaction_retries",
                              &Self::sess_compress_max_auto_compaction_retries)
              .or_value(std::uint32_t{1}),
          base::record::field("sess_compress_summary_output_language",
                              &Self::sess_compress_summary_output_language)
              .or_else(default_summary_language),
          base::record::field("sess_compress_token_estimation_strategy",
                              &Self::sess_compress_token_estimation_strategy)
              .or_else(default_estimation_strategy),
          base::record::field("sess_compress_auto_threshold_tokens",
                              &Self::sess_compress_auto_threshold_tokens)
              .or_value(std::uint32_t{100000}),
          base::record::field("sess_compress_auto_compact_ratio", &Self::sess_compress_auto_compact_ratio)
              .or_value(0.95f),
          base::record::field("sess_compress_target_history_utilization_ratio",
                              &Self::sess_compress_target_history_utilization_ratio)
              .or_value(0.7f),
          base::record::field("sess_compress_target_tokens", &Self::sess_compress_target_tokens)
              .or_value(std::uint32_t{80000}),
          base::record::field("sess_compress_keep_last_tokens", &Self::sess_compress_keep_last_tokens)
              .or_value(std::uint32_t{20000}),
          base::record::field("sess_compress_recent_min_turns", &Self::sess_compress_recent_min_turns)
              .or_value(std::uint32_t{6}),
          base::record::field("sess_compress_summary_max_tokens", &Self::sess_compress_summary_max_tokens)
              .or_value(std::uint32_t{1200}),
          base::record::field("sess_compress_tool_digest_max_chars",
                              &Self::sess_compress_tool_digest_max_chars)
              .usize()
              .or_value(std::size_t{2000}),
          base::record::field("sess_compress_message_overhead_tokens",
                              &Self::sess_compress_message_overhead_tokens)
              .or_value(std::uint32_t{6}),
          base::record::field("sess_compress_token_bytes_per_token",
                              &Self::sess_compress_token_bytes_per_token)
              .or_value(4.0f),
          base::record::field("sess_compress_token_estimation", &Self::sess_compress_token_estimation)
              .or_default())
          .deny_unknown_fields();
  friend bool operator==(const SessionCompactionConfig&, const SessionCompactionConfig&) = default;
};

// Every key at its value when absent: the record of an absent section, and the fallback of callers
// that cannot load the configuration.
SessionCompactionConfig session_compaction_defaults();

// Readers from the TOML value of the section and of its `sess_compress_token_estimation` table;
// `text` is the document, shown in failure texts.
base::Result<SessionCompactionConfig> session_compaction_config_from_toml(const base::record::Node& value,
                                                                          std::string_view text);
base::Result<TokenEstimationConfig> token_estimation_config_from_toml(const base::record::Node& value,
                                                                      std::string_view text);

}  // namespace libdrov::config::sections
