// The agent's turn: rounds of model requests and tool calls until the model answers without
// tools or a guard (deadline, round limit, identical calls) stops the run. The caller has appended
// the user message and installed the callback and executor, and holds the agent for the whole
// run. Fails only from starting or reading the stream (or a stop request); whatever the run
// appended stays in the history. Deadlines and back-off waits are taken on `clock`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/runtime/clock.h"
#include "llm/agents/agent.h"
#include "llm/agents/tool_calls.h"
#include "llm/models/chat_chunk.h"
#include "llm/models/message.h"

namespace libdrov::llm::agents {

inline constexpr std::chrono::seconds kGlobalDeadline{1800};
inline constexpr std::uint32_t kMaxLoopIterations = 100;
inline constexpr std::uint32_t kContinuationLimit = 3;
inline constexpr std::uint32_t kReasoningOnlyRetryLimit = 2;
inline constexpr std::uint32_t kStagnationLimit = 3;

inline constexpr std::string_view kReasoningOnlyPrompt =
    "Please continue and provide your response based on your reasoning above.";
inline constexpr std::string_view kContinuationPrompt =
    "The previous response was cut off due to token limits. Please continue from where you left off.";

// Starts one round's stream for the request's history and tool definitions. The agent's handle
// in production; a scripted provider stream in tests of the loop.
using RoundStreamSource = std::function<base::Result<std::unique_ptr<models::ChatChunkStream>>(
    const std::vector<models::OpenAiMessage>& history, const std::vector<nlohmann::json>& tools,
    std::stop_token stop)>;

// The run with `stream_chat` of the agent's handle as the stream source; without a handle it
// fails at once with kStartFailure, "Provider/model not configured: {provider}:{model}" as cause.
// The run's deadline is `deadline` when given (a turn that runs the loop again keeps one for all
// its runs), else kGlobalDeadline from its start.
base::Result<TurnResult> run_agent_loop(Agent& agent, std::stop_token stop,
                                        base::runtime::Clock& clock = base::runtime::steady_clock(),
                                        std::optional<base::runtime::Instant> deadline = std::nullopt);

// The run on another stream source; `time_limit` as for execute_tool_call (tool_calls.h).
base::Result<TurnResult> run_agent_loop_on(Agent& agent, const RoundStreamSource& source,
                                           std::stop_token stop, base::runtime::Clock& clock,
                                           const ToolTimeLimit& time_limit = {},
                                           std::optional<base::runtime::Instant> deadline = std::nullopt);

}  // namespace libdrov::llm::agents
