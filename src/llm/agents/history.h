// The agent's operations on its history and requests: import with cleaning, the request message
// list, the tool definitions with the core_write size hint, the system prompt with its handle,
// and the base URL of the agent's entry. Only import_messages, set_system_prompt and
// trim_pending_tool_calls change the agent; only set_system_prompt can fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "llm/agents/agent.h"
#include "llm/models/message.h"

namespace libdrov::llm::agents {

// The base URL of the entry of the agent's provider and model, else of the first entry of the
// provider, else "".
std::string find_model_base_url(const Agent& agent);

// Replaces the history with `messages` cleaned: empty assistant messages and tool messages that
// answer no pending call are dropped, trailing assistant messages whose calls have no answer are
// trimmed, and "ToolResultJSON:" user messages are rewritten. Stores the removed count.
void import_messages(Agent& agent, std::vector<models::OpenAiMessage> messages);

// Removes, repeatedly, the last assistant message with tool calls when no tool message follows
// it; returns how many were removed. `session_id` is for the log records.
std::size_t trim_pending_tool_calls(std::vector<models::OpenAiMessage>& history, std::string_view session_id);

// The system message a request of `history` starts with: the prompt, when the agent has one and
// `history` holds no system message.
std::optional<models::OpenAiMessage> request_system_message(
    const Agent& agent, const std::vector<models::OpenAiMessage>& history);

// A copy of `history`, with the system prompt put first when the agent has one and the copy
// holds no system message.
std::vector<models::OpenAiMessage> build_request_messages(const Agent& agent,
                                                          const std::vector<models::OpenAiMessage>& history);

// The agent's estimate (ratios 1.5 and 4.0) of build_request_messages of its history with the
// definitions, counted without copying the history.
std::uint32_t estimate_request_tokens(const Agent& agent,
                                      const std::vector<nlohmann::json>& tool_definitions);

// The same estimate round after round of one run: estimates add up per message and a run only
// appends to the history, so each message is counted once (a shorter history is counted anew).
class RequestEstimator {
 public:
  explicit RequestEstimator(const std::vector<nlohmann::json>& tool_definitions);
  std::uint32_t estimate(const Agent& agent);

 private:
  std::uint32_t definitions_ = 0;
  std::size_t counted_ = 0;  // messages of the history summed into history_
  std::uint32_t history_ = 0;
};

// The definitions of the agent's tools in order; core_write's content description gets a size hint.
// They are made again only when the agent's tools or the hint changed since the last call; the
// list handed out is never changed afterwards.
std::shared_ptr<const std::vector<nlohmann::json>> build_tool_definitions(const Agent& agent);

// Stores the prompt, then resolves the handle for it through the agent's cache. On failure the
// prompt stays stored and the old handle in use; the failure is resolve_provider's.
base::Result<void> set_system_prompt(Agent& agent, std::string prompt);

}  // namespace libdrov::llm::agents
