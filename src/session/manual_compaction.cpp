#include "session/manual_compaction.h"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/load.h"
#include "llm/agents/agent.h"
#include "llm/agents/history.h"
#include "logging/logging.h"
#include "session/compaction/budget.h"
#include "session/compaction/compact_history.h"
#include "session/compaction/compaction_log.h"
#include "session/compaction/digest.h"
#include "session/compaction/token_math.h"
#include "session/event_log.h"
#include "session/execute/execute_flow.h"
#include "session/execute/live_snapshot.h"

namespace libdrov::session {

using llm::models::OpenAiMessage;

bool keeps_manual_compaction(std::uint32_t before, std::uint32_t after, std::uint32_t required) {
  return compaction::sub_tokens(before, after) >= required;
}

base::Result<ManualCompaction> compact_session_now(std::string_view session_id,
                                                   const std::shared_ptr<AgentState>& state,
                                                   std::optional<std::string> instructions) {
  auto config = config::load_app_config();
  if (!config) return base::fail("Failed to load config: " + config.error().chain());
  const auto& settings = config->session_compaction;

  std::string provider_id, model;
  ManualCompaction result;
  compaction::CompactionBudget budget;
  std::string before_context;
  compaction::CompactionOutcome outcome;
  // Held through the summary, the import and the save, as every user of the agent holds it: a
  // turn that started meanwhile would otherwise add messages that the import then drops, or save
  // them before this save of the compacted history, which then stores the history without them.
  auto guard = state->mutex.lock();
  llm::agents::Agent& agent = *state->agent;
  const std::vector<OpenAiMessage>& history = agent.history;
  const std::uint32_t estimate = execute::estimate_agent_request_tokens(agent, history);
  provider_id = agent.provider.provider_id;
  model = agent.provider.model;
  // The input the server reported counts only while the history is the one it was sent.
  result.before_tokens = agent.last_usage_record && !agent.history_replaced_since_usage
                             ? agent.last_usage_record->input_tokens
                             : estimate;

  budget = compaction::evaluate_compaction_budget(history, settings, model);
  compaction::log_compaction_budget("manual", session_id, budget, result.before_tokens, "manual_input_tokens",
                                    result.before_tokens, std::nullopt);
  before_context = compaction::render_digest_lines(history);

  // Forced, so the summary is written even below the trigger; the decision below is ours.
  outcome = compaction::compact_history(history, config->providers, std::move(instructions), provider_id,
                                        model, settings, true);
  // Without a summary (it failed, or compaction is off) `messages` is the history as it was, so
  // the after figure is the estimate of the unchanged history, and there is nothing to keep.
  result.after_tokens = execute::estimate_agent_request_tokens(agent, outcome.messages);
  if (outcome.summary.empty()) return result;
  if (!keeps_manual_compaction(result.before_tokens, result.after_tokens,
                               settings.sess_compress_min_token_reduction_required)) {
    return result;
  }
  llm::agents::import_messages(agent, outcome.messages);
  const std::string after_context = compaction::render_digest_lines(outcome.messages);
  auto backup = execute::archive_compaction_with_backup(
      session_id, std::move(outcome.messages), result.before_tokens, result.after_tokens, state->agent.get());
  if (!backup) return std::unexpected(backup.error());
  compaction::log_kept_compaction(
      session_id, {"manual", "manual_compact", result.before_tokens, result.after_tokens, budget,
                   before_context, after_context, *backup});
  result.changed = true;
  result.backup_path = std::move(*backup);
  return result;
}

}  // namespace libdrov::session
