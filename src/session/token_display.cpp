/*
 * Gathers the token figures of one live session in three steps: the map look-up yields a shared
 * pointer to the agent's state, the settings are loaded, and the figures are computed under the
 * agent's lock. Estimates and budget come from the agent's present history, while the input and
 * output counts come from its last usage record, so the two groups can describe different moments.
 */
#include "session/token_display.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "catalogue/config_llm_model.h"
#include "config/load.h"
#include "llm/agents/agent.h"
#include "llm/agents/history.h"
#include "llm/billing/token_stats.h"
#include "session/compaction/budget.h"

namespace libdrov::session {
namespace {

// Caps instead of wrapping: 5,000,000,000 becomes 4,294,967,295, where a plain cast would give
// 705,032,704.
std::uint32_t clamp_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// The output reservation of the agent's model: its provider entry's limit, else the catalogue's.
std::uint32_t output_reservation(const llm::agents::Agent& agent) {
  const auto& provider = agent.provider;
  // The first entry that matches both provider id and model decides, even if its limit is 0; the
  // catalogue is asked only when none matches.
  for (const auto& entry : provider.entries) {
    if (entry.provider_id == provider.provider_id && entry.model_name == provider.model) {
      return clamp_u32(entry.output_max_tokens);
    }
  }
  return clamp_u32(catalogue::resolve_model_info(provider.model).output_max_tokens);
}

}  // namespace

base::Result<std::optional<TokenDisplayStats>> token_display_stats(SessionManager& sessions,
                                                                   std::string_view session_id) {
  // The shared pointer is copied out so that the state outlives a removal from the map while this
  // call waits for the agent below, with the map no longer locked.
  auto found = sessions.with_map([&](SessionMap& map) -> std::shared_ptr<AgentState> {
    SessionEntry* entry = find_session(map, session_id);
    return entry == nullptr ? nullptr : entry->agent;
  });
  if (!found) return base::fail(std::string(kPoisonedLock));
  if (!*found) return std::optional<TokenDisplayStats>();

  // Loaded before the agent's lock is taken, so the load does not lengthen the time the agent is
  // held. A setting changed while this waits for the lock is not seen.
  auto config = config::load_app_config();
  const auto settings = config ? config->session_compaction : config::sections::session_compaction_defaults();

  TokenDisplayStats stats;
  auto guard = (*found)->mutex.lock();
  const llm::agents::Agent* agent = (*found)->agent.get();
  // A session whose state holds no agent still counts as live: the caller gets figures that are
  // all zero, not none.
  if (agent == nullptr) return std::optional<TokenDisplayStats>(stats);
  const std::uint32_t estimate =
      llm::agents::estimate_request_tokens(*agent, *llm::agents::build_tool_definitions(*agent));
  stats.context_budget_tokens = llm::billing::saturating_add(estimate, output_reservation(*agent));
  const compaction::CompactionBudget budget =
      compaction::evaluate_compaction_budget(agent->history, settings, agent->provider.model);
  stats.session_estimated_tokens = budget.estimated_tokens;
  stats.context_window = budget.context_window;
  stats.trigger_tokens = budget.trigger_tokens;
  stats.hysteresis_trigger_tokens = budget.hysteresis_trigger_tokens;
  stats.target_tokens = budget.target_tokens;
  stats.over_trigger = budget.over_trigger;
  stats.over_hysteresis_trigger = budget.over_hysteresis_trigger;
  // Before the first recorded usage these five fields keep their zeros, while the budget fields
  // above are filled in.
  if (const auto& last = agent->last_usage_record) {
    stats.input_tokens = last->input_tokens;
    stats.input_cached_tokens = last->input_cached_tokens;
    stats.effective_input_tokens = last->effective_input_tokens;
    stats.effective_output_tokens = last->effective_output_tokens;
    stats.request_total =
        llm::billing::saturating_add(last->effective_input_tokens, last->effective_output_tokens);
  }
  return std::optional<TokenDisplayStats>(stats);
}

}  // namespace libdrov::session
