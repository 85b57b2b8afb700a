// The compaction budget of a history: its compaction estimate, the model's context window and
// the thresholds derived from the window and the `session_compaction` settings (trigger, trigger
// plus hysteresis, target). The compaction estimate adds a per-message overhead and follows the
// configured strategy, so it differs from the agent's request estimate. All counts are unsigned
// 32-bit and saturate. Pure (the window lookup reads the compiled-in catalogue); never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/sections/session_compaction.h"
#include "llm/models/message.h"

namespace libdrov::session::compaction {

using config::sections::SessionCompactionConfig;
using llm::models::OpenAiMessage;

struct CompactionBudget {
  std::uint32_t estimated_tokens = 0;
  std::uint32_t context_window = 0;
  std::uint32_t trigger_tokens = 0;
  std::uint32_t hysteresis_trigger_tokens = 0;
  std::uint32_t target_tokens = 0;
  bool over_trigger = false;             // estimated_tokens > trigger_tokens
  bool over_hysteresis_trigger = false;  // estimated_tokens > hysteresis_trigger_tokens
  friend bool operator==(const CompactionBudget&, const CompactionBudget&) = default;
};

// The settings' estimator with its strategy read once, for walking whole histories.
class CompactionEstimator {
 public:
  explicit CompactionEstimator(const SessionCompactionConfig& settings);

  // At least 1, also for the empty text.
  std::uint32_t text(std::string_view text) const;
  // Overhead + role + content + reasoning when present; tool calls and call ids do not count.
  std::uint32_t message(const OpenAiMessage& message) const;
  std::uint32_t messages(std::span<const OpenAiMessage> messages) const;

 private:
  enum class Strategy { Bytes, Model, Hybrid };
  Strategy strategy_;
  float bytes_per_token_;
  float cjk_chars_per_token_;
  float non_cjk_chars_per_token_;
  std::uint32_t overhead_;
};

std::uint32_t compaction_estimate_text_tokens(std::string_view text, const SessionCompactionConfig& settings);

// The window of the name after its first ":" when that is exactly a catalogue id (no trimming,
// no case folding), else the default window of models missing from the catalogue.
std::uint32_t model_context_window(std::string_view model);

// The trigger and target for a known window; the model forms look the window up first.
std::uint32_t trigger_tokens_for_window(const SessionCompactionConfig& settings, std::uint32_t window);
std::uint32_t target_tokens_for_window(const SessionCompactionConfig& settings, std::uint32_t window);
std::uint32_t compaction_trigger_tokens(const SessionCompactionConfig& settings, std::string_view model);
std::uint32_t compaction_target_tokens(const SessionCompactionConfig& settings, std::string_view model);

CompactionBudget evaluate_compaction_budget(std::span<const OpenAiMessage> messages,
                                            const SessionCompactionConfig& settings, std::string_view model);

// The message of the budget's log record ("compaction_budget phase=... over_hysteresis_trigger=...");
// the optional figures read "None" or "Some(n)".
std::string format_compaction_budget(std::string_view phase, std::string_view session_id,
                                     const CompactionBudget& budget, std::uint32_t basis_tokens,
                                     std::string_view basis_label,
                                     std::optional<std::uint32_t> actual_input_tokens,
                                     std::optional<std::uint32_t> request_estimate);

// One info record on the target "drovane_session_compaction"; formats nothing below info.
void log_compaction_budget(std::string_view phase, std::string_view session_id,
                           const CompactionBudget& budget, std::uint32_t basis_tokens,
                           std::string_view basis_label, std::optional<std::uint32_t> actual_input_tokens,
                           std::optional<std::uint32_t> request_estimate);

inline constexpr std::string_view kCompactionLogTarget = "drovane_session_compaction";

}  // namespace libdrov::session::compaction
