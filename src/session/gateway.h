// The session's tool-execution gateway: the ToolExecutor every tool call of the session's agent
// passes. It refuses editing tools in plan mode, runs core_use_skill on its own path, lets
// confirm_tool_call decide and ask, runs the tool on the blocking pool under its time limit
// (counted from the user's decision), and reports ToolStart, ToolOutput and ToolEnd events and
// the session log records. It returns the tool's own result, its own refusal text, or the
// failure; it never throws, and once the call's stop token fires it returns at once (the tool
// keeps running on its thread).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/runtime/clock.h"
#include "base/runtime/runtime.h"
#include "llm/agents/tool_executor.h"
#include "llm/tools/builtin/builtin_tools.h"
#include "session/confirmation.h"

namespace libdrov::session {

struct GatewayOptions {
  // Read once per call for the shell and browser command lists; a failure lists nothing.
  llm::tools::builtin::AppConfigLoader load_config;  // load_app_config when empty
  base::runtime::Runtime* runtime = nullptr;         // Runtime::shared() when null
  // Times the tools and stamps the events; steady_clock() when null. It must outlive every call
  // the executor starts: a call left behind at its limit still runs on its thread.
  const base::runtime::Clock* clock = nullptr;
};

llm::agents::ToolExecutor make_tool_executor(std::string session_id, PendingSlot slot,
                                             GatewayOptions options = {});

// "Currently in PLAN mode, {} operation is not allowed. ..."
std::string plan_mode_refusal_text(std::string_view call_name);

// What the events of a finished call show.
struct CallSummaries {
  std::string response_summary;
  std::string input_summary;
  std::string output_summary;
  bool success = false;
  friend bool operator==(const CallSummaries&, const CallSummaries&) = default;
};

// The summaries of a regular call's outcome. A tool's result gives its own summaries and success;
// a text is read as JSON, terminal escapes removed for the summaries only, success from
// "success", else from an empty "stderr". Both read a result as its JSON text would read.
CallSummaries summarize_call(const base::Result<llm::agents::ToolReply>& outcome, llm::tools::ToolKind kind,
                             const llm::tools::Tool& tool, std::string_view key_path);

// The text with terminal escape and control sequences removed.
std::string strip_terminal_escapes(std::string_view text);

}  // namespace libdrov::session
