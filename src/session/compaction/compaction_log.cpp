/*
 * Writes one kept compaction twice, as a readable log line and as a structured session event, from
 * the figures and context texts the caller supplies. Only the saving is computed here.
 */
#include "session/compaction/compaction_log.h"

#include <nlohmann/json.hpp>

#include "logging/logging.h"
#include "session/compaction/token_math.h"
#include "session/event_log.h"

namespace libdrov::session::compaction {

void log_kept_compaction(std::string_view session_id, const KeptCompaction& kept) {
  // Stops at 0 when the result grew: 100 before and 120 after report 0 saved, not a wrapped
  // number.
  const std::uint32_t saved = sub_tokens(kept.before_tokens, kept.after_tokens);
  const CompactionBudget& budget = kept.budget;
  logging::log_info(kCompactionLogTarget,
                    "{} session_id={} before_tokens={} after_tokens={} saved_tokens={} "
                    "estimated_tokens_before={} trigger_tokens={}\n\n<context_before>\n{}\n</context_before>"
                    "\n\n<context_after>\n{}\n</context_after>",
                    kept.log_prefix, session_id, kept.before_tokens, kept.after_tokens, saved,
                    budget.estimated_tokens, budget.trigger_tokens, kept.before_context, kept.after_context);
  // Carries figures the log line leaves out, such as the target and the window. before_tokens and
  // estimated_tokens_before come from separate inputs and are not checked against each other.
  nlohmann::json fields = {{"mode", kept.mode},
                           {"before_tokens", kept.before_tokens},
                           {"after_tokens", kept.after_tokens},
                           {"saved_tokens", saved},
                           {"estimated_tokens_before", budget.estimated_tokens},
                           {"trigger_tokens", budget.trigger_tokens},
                           {"hysteresis_trigger_tokens", budget.hysteresis_trigger_tokens},
                           {"target_tokens", budget.target_tokens},
                           {"context_window", budget.context_window},
                           {"before_context", kept.before_context},
                           {"after_context", kept.after_context}};
  if (kept.backup_path) {
    // The outer optional decides whether the key appears at all, the inner one whether it holds a
    // path or null.
    fields["backup_path"] = *kept.backup_path ? nlohmann::json(**kept.backup_path) : nlohmann::json(nullptr);
  }
  log_session_event(session_id, "session_compacted", std::move(fields));
}

}  // namespace libdrov::session::compaction
