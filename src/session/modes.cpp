/*
 * Maps the session's enumerations to fixed texts and, for the two modes, back again. Stored texts
 * go through lenient parsers that ignore case and fall back to a default, while texts chosen by
 * the user go through one strict template. That template compares with the output of the same
 * functions that print the modes, so the accepted and the printed spellings stay equal.
 */
#include "session/modes.h"

#include <array>
#include <string>

#include "base/record/failure.h"
#include "base/unicode.h"

namespace libdrov::session {
namespace {

// The member of `modes` whose text is exactly `text`, else the failure naming what was given.
template <class Mode, std::size_t N>
base::Result<Mode> mode_named(std::string_view what, const std::array<Mode, N>& modes,
                              std::string_view (*text_of)(Mode), std::string_view text) {
  // Filled as the loop advances and read in full only after it, when every name is present for the
  // failure message.
  std::array<std::string_view, N> names;
  for (std::size_t i = 0; i < N; ++i) {
    names[i] = text_of(modes[i]);
    // Case counts here: "Plan" is refused, although parse_agent_mode accepts it.
    if (names[i] == text) return modes[i];
  }
  return base::fail("Invalid " + std::string(what) + " " + base::record::quote_text(text) + ", expected " +
                    base::record::expected_names(names));
}

}  // namespace

std::string_view agent_mode_text(AgentMode mode) {
  switch (mode) {
    case AgentMode::Plan: return "plan";
    case AgentMode::Build: return "build";
  }
  // Reached only by a number outside the enumeration, such as a cast 7. With no default label in
  // the switch, compilers can warn about a new mode that lacks a case.
  return "build";
}

AgentMode parse_agent_mode(std::string_view text) {
  // The text is not trimmed, so " plan" with a leading space gives Build.
  return base::unicode::to_lower(text) == "plan" ? AgentMode::Plan : AgentMode::Build;
}

base::Result<AgentMode> agent_mode_named(std::string_view text) {
  // A new mode must be added to this list as well, or its name is refused even though
  // agent_mode_text prints it.
  return mode_named("agent mode", std::array{AgentMode::Plan, AgentMode::Build}, agent_mode_text, text);
}

std::string_view approval_mode_text(ApprovalMode mode) {
  switch (mode) {
    case ApprovalMode::ReadOnly: return "read-only";
    case ApprovalMode::Agent: return "agent";
    case ApprovalMode::AgentFull: return "agent-full";
  }
  return "agent";
}

ApprovalMode parse_approval_mode(std::string_view text) {
  const std::string lower = base::unicode::to_lower(text);
  if (lower == "read-only") return ApprovalMode::ReadOnly;
  if (lower == "agent-full") return ApprovalMode::AgentFull;
  // "agent" needs no test of its own, since the fallback is the same mode.
  return ApprovalMode::Agent;
}

base::Result<ApprovalMode> approval_mode_named(std::string_view text) {
  // The order of this array is the order in which the failure message lists the names.
  return mode_named("approval mode",
                    std::array{ApprovalMode::ReadOnly, ApprovalMode::Agent, ApprovalMode::AgentFull},
                    approval_mode_text, text);
}

std::string_view response_stage_text(ResponseStage stage) {
  switch (stage) {
    case ResponseStage::Thinking: return "Thinking";
    case ResponseStage::Answering: return "Answering";
    case ResponseStage::End: return "End";
  }
  return "End";
}

std::string_view tool_activity_name(ToolActivity activity) {
  switch (activity) {
    case ToolActivity::Explored: return "Explored";
    case ToolActivity::Edited: return "Edited";
    case ToolActivity::Todo: return "Todo";
    case ToolActivity::Bash: return "Bash";
    case ToolActivity::Skill: return "Skill";
    case ToolActivity::Mcp: return "Mcp";
  }
  return "Explored";
}

// Keep these cases in step with tool_activity_name. Changing a spelling here changes what the tool
// events carry, so whatever matches on the marker must change with it.
std::string_view tool_activity_marker(ToolActivity activity) {
  switch (activity) {
    case ToolActivity::Explored: return "__EXPLORED__";
    case ToolActivity::Edited: return "__EDITED__";
    case ToolActivity::Todo: return "__TODO__";
    case ToolActivity::Bash: return "__BASH__";
    case ToolActivity::Skill: return "__SKILL__";
    case ToolActivity::Mcp: return "__MCP__";
  }
  return "__EXPLORED__";
}

ToolActivity tool_activity_of(llm::tools::ToolOperation operation) {
  using llm::tools::ToolOperation;
  switch (operation) {
    case ToolOperation::Bash: return ToolActivity::Bash;
    case ToolOperation::Explored: return ToolActivity::Explored;
    case ToolOperation::Edited: return ToolActivity::Edited;
    case ToolOperation::Todo: return ToolActivity::Todo;
    case ToolOperation::Skill: return ToolActivity::Skill;
    case ToolOperation::Mcp: return ToolActivity::Mcp;
    // Seven operations map to six activities, so the operation cannot be recovered from the
    // activity: Explored may also stand for Other.
    case ToolOperation::Other: return ToolActivity::Explored;
  }
  return ToolActivity::Explored;
}

}  // namespace libdrov::session
