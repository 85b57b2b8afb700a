// The modes of a live session (agent mode, approval mode), the stage of the answer being
// written and the tool activity shown while a tool runs, with their texts and parsers. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "llm/tools/tool.h"

namespace libdrov::session {

enum class AgentMode : std::uint8_t { Plan = 0, Build = 1 };
enum class ApprovalMode : std::uint8_t { ReadOnly = 0, Agent = 1, AgentFull = 2 };
enum class ResponseStage : std::uint8_t { Thinking = 0, Answering = 1, End = 2 };
// What the running tool call is doing; no value (held as an empty optional) means none.
enum class ToolActivity : std::uint8_t { Explored = 0, Edited = 1, Todo = 2, Bash = 3, Skill = 4, Mcp = 5 };

// "plan" or "build".
std::string_view agent_mode_text(AgentMode mode);
// Lower-cased "plan" gives Plan; every other text gives Build. For stored texts, which a session
// opens with whatever they hold.
AgentMode parse_agent_mode(std::string_view text);
// The mode whose text is exactly `text`, for a mode the user chooses; otherwise the failure
// "Invalid agent mode \"PLAN\", expected `plan` or `build`" (the text quoted and escaped).
base::Result<AgentMode> agent_mode_named(std::string_view text);

// "read-only", "agent", "agent-full".
std::string_view approval_mode_text(ApprovalMode mode);
// Lower-cased "read-only" and "agent-full" give those modes; every other text gives Agent. For
// stored texts.
ApprovalMode parse_approval_mode(std::string_view text);
// As agent_mode_named: "Invalid approval mode \"x\", expected one of `read-only`, `agent`,
// `agent-full`".
base::Result<ApprovalMode> approval_mode_named(std::string_view text);

// "Thinking", "Answering", "End".
std::string_view response_stage_text(ResponseStage stage);

// "Explored", "Edited", ... as the session log shows it.
std::string_view tool_activity_name(ToolActivity activity);
// "__EXPLORED__", "__EDITED__", ... as tool events carry it.
std::string_view tool_activity_marker(ToolActivity activity);
// The activity a tool's operation shows as; Other shows as Explored.
ToolActivity tool_activity_of(llm::tools::ToolOperation operation);

}  // namespace libdrov::session
