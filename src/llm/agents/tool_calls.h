// One tool call of a round, from the collected call to the tool message in the history: argument
// pre-validation, the per-tool time limit, the session's executor or the agent's own run on the
// blocking pool, and crashes, time-outs and unknown tools as ordinary failed results. Never fails
// and never throws; a tool still running past its limit finishes on its own thread, unheeded.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "llm/agents/agent.h"
#include "llm/agents/model_stream.h"
#include "llm/tools/tool.h"

namespace libdrov::llm::agents {

// 30 s for core_view, core_glob and core_grep, 120 s for core_edit and core_write, 600 s for
// core_bash, 300 s for core_browser; other names by kind (Read 30, Edit 120, Execute 600, else 300).
std::chrono::seconds tool_time_limit(std::string_view name, tools::ToolKind kind);

// The limit of one call by the tool's name and kind. Empty: tool_time_limit; a test of a hanging
// tool passes a short one so that it waits only briefly.
using ToolTimeLimit = std::function<std::chrono::milliseconds(std::string_view name, tools::ToolKind kind)>;

// Executes the call and appends its tool message to the agent's history; a call that ran adds
// its record to `records`. `stop` ends the wait for a tool (the result then reads as cancelled).
void execute_tool_call(Agent& agent, const CollectedCall& call, std::stop_token stop,
                       std::vector<ToolCallRecord>& records, const ToolTimeLimit& time_limit = {});

}  // namespace libdrov::llm::agents
