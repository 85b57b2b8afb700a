// One user turn of a live session: holds the agent for the whole turn, wires its events into
// session events and its tool calls into the gateway, compacts first when the coming request
// would not fit, saves a checkpoint with the user's message, and runs the agent loop up to three
// times (one compaction after a full context window, waits after a rate limit or a transient
// failure: the provider's Retry-After when it sent one, and no retry when the wait would end
// past the turn's deadline, kGlobalDeadline from its start). A failed turn is rolled back to the history
// before the user's message and reported once as an Error event; a cancelled one is rolled back to the
// checkpoint and closed with End. Runs on the calling (worker) thread; waits on `clock` and stops early
// through the cancel signal.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/runtime/clock.h"
#include "config/provider_entry.h"
#include "llm/agents/agent.h"
#include "session/confirmation.h"
#include "session/manager.h"

namespace libdrov::session::execute {

inline constexpr std::string_view kErrorAlreadyEmitted = "__ERROR_ALREADY_EMITTED__";
inline constexpr int kTurnAttempts = 3;

struct TurnOutcome {
  llm::agents::TurnResult result;
  std::vector<llm::models::OpenAiMessage> history;  // the agent's history after the turn
  // estimate_agent_request_tokens of `history`, when the turn's last run counted it.
  std::optional<std::uint32_t> history_estimate;
};

// `cancel` is the request's signal, which the caller publishes in the session's entry for the
// turn; one tripped before the turn holds the agent ends it at its checkpoint. Fails only with
// "__ERROR_ALREADY_EMITTED__".
base::Result<TurnOutcome> execute_turn(std::string_view user_text, const std::shared_ptr<AgentState>& state,
                                       std::string_view session_id, const PendingSlot& pending,
                                       const std::shared_ptr<CancelSignal>& cancel,
                                       base::runtime::Clock& clock = base::runtime::steady_clock());

// The retry layer between a turn and the agent loop; the failure of the last run when no further
// attempt follows.
base::Result<llm::agents::TurnResult> run_turn_with_context_retry(
    std::string_view session_id, const std::vector<config::RuntimeProviderConfigPartial>& providers,
    llm::agents::Agent& agent, std::stop_token stop, base::runtime::Clock& clock);

}  // namespace libdrov::session::execute
