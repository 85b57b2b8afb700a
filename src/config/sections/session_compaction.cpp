/*
 * Reads the section or its estimation table through read_toml_node, and gives the built-in record
 * and two of its string fallbacks.
 */
#include "config/sections/session_compaction.h"

#include "base/record/read.h"

namespace libdrov::config::sections {

// Serves both the member initializer and the kRecord fallback, so changing the word here changes
// both.
std::string default_summary_language() { return "auto"; }

std::string default_estimation_strategy() { return "hybrid"; }

// Takes its values from the member initializers, not from kRecord.
SessionCompactionConfig session_compaction_defaults() { return SessionCompactionConfig{}; }

base::Result<SessionCompactionConfig> session_compaction_config_from_toml(const base::record::Node& value,
                                                                          std::string_view text) {
  return base::record::read_toml_node<SessionCompactionConfig>(value, text);
}

base::Result<TokenEstimationConfig> token_estimation_config_from_toml(const base::record::Node& value,
                                                                      std::string_view text) {
  return base::record::read_toml_node<TokenEstimationConfig>(value, text);
}

}  // namespace libdrov::config::sections
