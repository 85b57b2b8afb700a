/*
 * Prices a message history in tokens and derives from the model's context window the figures that
 * tell when to compact and how far down. evaluate_compaction_budget runs the whole path: the
 * estimator prices the messages, the model name gives the window, and window plus settings give
 * trigger and target. The model forms of trigger and target look the window up and then run the
 * same window functions, so both routes agree. An estimator copies its settings when built and
 * does not change afterwards; nothing else here holds state.
 */
#include "session/compaction/budget.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/unicode.h"
#include "catalogue/config_llm_default.h"
#include "catalogue/config_llm_model.h"
#include "llm/agents/token_estimate.h"
#include "logging/logging.h"
#include "session/compaction/token_math.h"

namespace libdrov::session::compaction {
namespace {

std::string normalised_word(std::string_view text) {
  // Setting words match whatever their case or surrounding blanks: " Budget " compares equal to
  // "budget".
  return base::unicode::to_lower(base::unicode::trim(text));
}

std::string optional_figure(std::optional<std::uint32_t> value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

}  // namespace

CompactionEstimator::CompactionEstimator(const SessionCompactionConfig& settings)
    : bytes_per_token_(settings.sess_compress_token_bytes_per_token),
      cjk_chars_per_token_(settings.sess_compress_token_estimation.cjk_chars_per_token),
      non_cjk_chars_per_token_(settings.sess_compress_token_estimation.non_cjk_chars_per_token),
      overhead_(settings.sess_compress_message_overhead_tokens) {
  const std::string word = normalised_word(settings.sess_compress_token_estimation_strategy);
  // An unknown or blank word is no error; it selects Hybrid.
  strategy_ = word == "bytes" ? Strategy::Bytes : word == "model" ? Strategy::Model : Strategy::Hybrid;
  // NaN fails the comparison and takes the floor too.
  if (!(bytes_per_token_ >= 0.1f)) bytes_per_token_ = 0.1f;
}

std::uint32_t CompactionEstimator::text(std::string_view text) const {
  std::uint32_t chosen = 0;
  const auto by_bytes = [&] {
    // size() counts bytes, not characters: 10 bytes at 4 bytes per token give 2.5, rounded up to
    // 3.
    return tokens_from_float(std::ceil(static_cast<float>(text.size()) / bytes_per_token_));
  };
  const auto by_chars = [&] {
    return llm::agents::estimate_text_tokens(text, cjk_chars_per_token_, non_cjk_chars_per_token_);
  };
  switch (strategy_) {
    case Strategy::Bytes: chosen = by_bytes(); break;
    case Strategy::Model: chosen = by_chars(); break;
    // Taking the larger keeps the estimate from falling below either method; the other two
    // strategies run just their own lambda.
    case Strategy::Hybrid: chosen = std::max(by_bytes(), by_chars()); break;
  }
  // The floor also holds for empty text, so each part that message() prices adds at least 1.
  return std::max<std::uint32_t>(1, chosen);
}

std::uint32_t CompactionEstimator::message(const OpenAiMessage& message) const {
  // The role name is priced as text too. With an overhead of 4, a message with empty content and
  // no reasoning costs at least 4 + 1 + 1 = 6.
  std::uint32_t cost = add_tokens(overhead_, text(llm::models::role_name(message.role)));
  cost = add_tokens(cost, text(message.content));
  // Presence is tested, not length: reasoning that is present but empty still adds 1.
  if (message.reasoning_content) cost = add_tokens(cost, text(*message.reasoning_content));
  return cost;
}

std::uint32_t CompactionEstimator::messages(std::span<const OpenAiMessage> messages) const {
  std::uint32_t total = 0;
  for (const OpenAiMessage& m : messages) total = add_tokens(total, message(m));
  return total;
}

std::uint32_t compaction_estimate_text_tokens(std::string_view text,
                                              const SessionCompactionConfig& settings) {
  // Builds an estimator, and so normalises the strategy word, on each call; a loop over many texts
  // should hold one estimator instead.
  return CompactionEstimator(settings).text(text);
}

std::uint32_t model_context_window(std::string_view model) {
  // Cuts at the first colon only: "a:b:c" is looked up as "b:c", and a name without a colon is
  // used whole.
  if (const std::size_t colon = model.find(':'); colon != std::string_view::npos)
    model.remove_prefix(colon + 1);
  // Exact membership: a name in another case than the catalogue key falls to the default window.
  if (catalogue::model_catalogue().contains(std::string(model))) {
    return tokens_from_u64(catalogue::resolve_model_info(model).context_window);
  }
  return tokens_from_u64(catalogue::model_defaults().context_window);
}

std::uint32_t trigger_tokens_for_window(const SessionCompactionConfig& settings, std::uint32_t window) {
  // Budget mode works back from the window: 128000 less reservations of 8000, 2000 and 1000
  // triggers at 117000. Reservations at or above the window leave 0, which is raised to 1. Any
  // other mode word takes the threshold path below.
  if (normalised_word(settings.sess_compress_trigger_mode) == "budget") {
    const std::uint32_t reserved =
        add_tokens(add_tokens(settings.sess_compress_reserved_response_tokens,
                              settings.sess_compress_token_estimation_safety_margin),
                   settings.sess_compress_min_remaining_budget_required);
    return std::max<std::uint32_t>(1, sub_tokens(window, reserved));
  }
  std::uint32_t trigger = settings.sess_compress_auto_threshold_tokens;
  const float ratio = settings.sess_compress_auto_compact_ratio;
  // The ratio can only lower the fixed threshold. With a threshold of 100000 and a ratio of 0.5, a
  // window of 128000 triggers at 64000, while one of 400000 stays at 100000. A zero, negative or
  // NaN ratio leaves the threshold alone.
  if (ratio > 0.0f) {
    const std::uint32_t cap = tokens_from_float(ratio * static_cast<float>(window));
    // A cap of 0, as from a zero window, is ignored; otherwise it would pull the trigger to 0 and
    // put every non-empty history over it.
    if (cap >= 1) trigger = std::min(trigger, cap);
  }
  return trigger;
}

std::uint32_t target_tokens_for_window(const SessionCompactionConfig& settings, std::uint32_t window) {
  const float ratio = settings.sess_compress_target_history_utilization_ratio;
  // The fixed target is returned without a floor, so it may be 0, which fit_tail_to_target in
  // compact_history.cpp takes as no target.
  if (!(ratio > 0.0f)) return settings.sess_compress_target_tokens;
  // The same three reservations as in budget mode, but taken off in either trigger mode. A window
  // of 100000 with 20000 reserved leaves 80000, and a ratio of 0.5 then targets 40000.
  std::uint32_t usable = sub_tokens(window, settings.sess_compress_reserved_response_tokens);
  usable = sub_tokens(usable, settings.sess_compress_token_estimation_safety_margin);
  usable = sub_tokens(usable, settings.sess_compress_min_remaining_budget_required);
  // The floor of 1 keeps a ratio target from turning into the 0 that means no target.
  return std::max<std::uint32_t>(1, tokens_from_float(std::floor(ratio * static_cast<float>(usable))));
}

std::uint32_t compaction_trigger_tokens(const SessionCompactionConfig& settings, std::string_view model) {
  return trigger_tokens_for_window(settings, model_context_window(model));
}

std::uint32_t compaction_target_tokens(const SessionCompactionConfig& settings, std::string_view model) {
  return target_tokens_for_window(settings, model_context_window(model));
}

CompactionBudget evaluate_compaction_budget(std::span<const OpenAiMessage> messages,
                                            const SessionCompactionConfig& settings, std::string_view model) {
  CompactionBudget b;
  b.estimated_tokens = CompactionEstimator(settings).messages(messages);
  b.context_window = model_context_window(model);
  b.trigger_tokens = trigger_tokens_for_window(settings, b.context_window);
  // With a trigger of 1000 and a hysteresis of 200, an estimate of 1100 is over the trigger but
  // not over this second mark.
  b.hysteresis_trigger_tokens =
      add_tokens(b.trigger_tokens, settings.sess_compress_trigger_hysteresis_tokens);
  b.target_tokens = target_tokens_for_window(settings, b.context_window);
  // Strict, so an estimate equal to the trigger is not over it; compact_history draws the line at
  // the same place.
  b.over_trigger = b.estimated_tokens > b.trigger_tokens;
  b.over_hysteresis_trigger = b.estimated_tokens > b.hysteresis_trigger_tokens;
  return b;
}

// The basis, actual and request figures are only printed. Both over flags come from the budget's
// own estimate, so they can disagree with the basis shown beside them.
std::string format_compaction_budget(std::string_view phase, std::string_view session_id,
                                     const CompactionBudget& budget, std::uint32_t basis_tokens,
                                     std::string_view basis_label,
                                     std::optional<std::uint32_t> actual_input_tokens,
                                     std::optional<std::uint32_t> request_estimate) {
  return fmt::format(
      "compaction_budget phase={} session_id={} basis_tokens={} basis_label={} actual_input_tokens={} "
      "estimated_prompt_input_tokens={} estimated_session_tokens={} context_window={} trigger_tokens={} "
      "hysteresis_trigger_tokens={} target_tokens={} over_trigger={} over_hysteresis_trigger={}",
      phase, session_id, basis_tokens, basis_label, optional_figure(actual_input_tokens),
      optional_figure(request_estimate), budget.estimated_tokens, budget.context_window,
      budget.trigger_tokens, budget.hysteresis_trigger_tokens, budget.target_tokens, budget.over_trigger,
      budget.over_hysteresis_trigger);
}

void log_compaction_budget(std::string_view phase, std::string_view session_id,
                           const CompactionBudget& budget, std::uint32_t basis_tokens,
                           std::string_view basis_label, std::optional<std::uint32_t> actual_input_tokens,
                           std::optional<std::uint32_t> request_estimate) {
  if (!logging::log_enabled(logging::Level::Info)) return;
  try {
    logging::log(logging::Level::Info, kCompactionLogTarget,
                 format_compaction_budget(phase, session_id, budget, basis_tokens, basis_label,
                                          actual_input_tokens, request_estimate));
  } catch (...) {
    // A log record is never worth a failure (fmt may throw on allocation).
  }
}

}  // namespace libdrov::session::compaction
