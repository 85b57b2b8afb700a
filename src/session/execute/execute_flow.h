// One user request of a live session, from arrival to saved snapshot: counts the turn, reloads the
// configuration when its files changed, titles the session from its first message, runs the turn
// with a cancel signal that `cancel` can trip, compacts right away when the history has grown past
// its budget, and saves. Runs on the calling (worker) thread.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/runtime/clock.h"
#include "llm/agents/agent.h"
#include "session/confirmation.h"
#include "session/manager.h"

namespace libdrov::session::execute {

// The estimate of the request the agent would send next with `messages`: its request messages and
// tool definitions at the agent's fixed ratios. The caller holds the agent.
std::uint32_t estimate_agent_request_tokens(const llm::agents::Agent& agent,
                                            const std::vector<llm::models::OpenAiMessage>& messages);

// The turn's failure text ("__ERROR_ALREADY_EMITTED__" when the user has seen it as an event),
// "Failed to load config: {}", the archive's or the save's failure text.
base::Result<llm::agents::TurnResult> execute_with_auto_compaction(
    std::string_view session_id, std::string_view user_text, const std::shared_ptr<AgentState>& state,
    const PendingSlot& pending, base::runtime::Clock& clock = base::runtime::steady_clock());

}  // namespace libdrov::session::execute
