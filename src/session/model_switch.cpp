/*
 * Moves a live session to another model in stages: the agent, the session's cached model
 * information, the runtime defaults, then the snapshot. This code takes the agent lock twice, for
 * the switch and for copying the history, and does not hold it while it loads the configuration or
 * saves. A failure after the first stage returns with the earlier stages still in place.
 */
#include "session/model_switch.h"

#include <utility>

#include "base/unicode.h"
#include "catalogue/config_llm_model.h"
#include "config/load.h"
#include "llm/agents/agent.h"
#include "llm/agents/history.h"
#include "session/execute/live_snapshot.h"

namespace libdrov::session {

namespace unicode = base::unicode;

std::string switched_model_id(const std::vector<config::RuntimeProviderConfigPartial>& entries,
                              std::string_view provider_id, std::string_view model_name) {
  for (const auto& entry : entries) {
    if (entry.provider_id != provider_id || entry.model_name != model_name) continue;
    if (!unicode::trim(entry.model_id).empty()) return entry.model_id;
    // Only the first matching entry counts: if its id is blank, a later duplicate that has one is
    // not consulted.
    break;
  }
  return catalogue::resolve_provider_model(model_name).value_or("");
}

// A usable id is returned untouched, surrounding white space included; a blank id with the name "
// Some-Model " gives "some-model".
std::string default_model_id_for(std::string_view model_id, std::string_view model_name) {
  if (!unicode::trim(model_id).empty()) return std::string(model_id);
  return unicode::to_lower(unicode::trim(model_name));
}

base::Result<void> switch_session_model(std::string_view session_id, const std::shared_ptr<AgentState>& state,
                                        std::string_view provider_id, std::string_view model_name) {
  CachedModelInfo info;
  {
    auto guard = state->mutex.lock();
    llm::agents::Agent& agent = *state->agent;
    // The switch happens in this call, on agent.provider, so the reads below it already see the
    // new pair.
    if (auto found = llm::models::find_provider_config(agent.provider, provider_id, model_name); !found) {
      return std::unexpected(found.error());
    }
    info.base_url = llm::agents::find_model_base_url(agent);
    info.provider_id = agent.provider.provider_id;
    info.model_id = agent.provider.model;
  }

  // The model id is looked up in the configuration as it is now; an unreadable one has no entries
  // (the cache still takes the switch before the failure is reported).
  auto config = config::load_app_config();
  info.resolved_model_id =
      switched_model_id(config ? config->providers : std::vector<config::RuntimeProviderConfigPartial>{},
                        provider_id, model_name);
  (void)SessionManager::shared().with_turn_state(session_id,
                                                 [&](TurnState& turn) { turn.cached_model_info = info; });

  if (!config) return base::fail("Failed to load config: " + config.error().chain());
  // Saved as every setting is, under the runtime file's lock from load to save: a setting saved by
  // another call meanwhile stays.
  const std::string default_model_id = default_model_id_for(info.resolved_model_id, model_name);
  if (auto saved = config::change_runtime_setting([&](config::RuntimeConfig& runtime) {
        runtime.default_provider_id = std::string(provider_id);
        runtime.default_model_id = default_model_id;
      });
      !saved) {
    return std::unexpected(std::move(saved.error()));
  }

  // Copied under a second lock because a turn may have run since the first; its messages are then
  // part of the saved snapshot.
  std::vector<llm::models::OpenAiMessage> history;
  {
    auto guard = state->mutex.lock();
    history = state->agent->history;
  }
  return execute::persist_session_snapshot(session_id, std::move(history), state->agent.get());
}

}  // namespace libdrov::session
