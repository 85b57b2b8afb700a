// The agent's operations on its history and requests: import with cleaning, the request message
// list, the tool definitions with the core_write size hint, the system prompt with its handle,
// and the base URL of the agent's entry. Only import_messages, set_system_prompt and
// trim_pending_tool_calls change the agent; only set_system_prompt can fail.
#pragma once

#include <cstddef>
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

// A copy of `history`, with the system prompt put first when the agent has one and the copy
// holds no system message.
std::vector<models::OpenAiMessage> build_request_messages(const Agent& agent,
                                                          const std::vector<models::OpenAiMessage>& history);

// The definitions of the agent's tools in order; core_write's content description gets a size hint.
std::vector<nlohmann::json> build_tool_definitions(const Agent& agent);

// Stores the prompt, then resolves the handle for it through the agent's cache. On failure the
// prompt stays stored and the old handle in use; the failure is resolve_provider's.
base::Result<void> set_system_prompt(Agent& agent, std::string prompt);

}  // namespace libdrov::llm::agents
