// The seam through which a session runs every tool call of its agent: the session's gateway
// checks modes, asks the user where it must, runs the tool under `time_limit` (counted from the
// user's decision) and reports tool events. Called synchronously on the run's thread; it must
// return promptly once `stop` is requested. Its reply is what the history receives: the tool's
// ToolResult, or a text the session answered with in the tool's place (a ToolOutput JSON); a
// failure becomes a failed tool result.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "llm/tools/tool.h"
#include "llm/tools/tool_result.h"

namespace libdrov::llm::agents {

struct ToolCallRequest {
  const tools::Tool& tool;
  std::string_view call_name;  // the name the model called, matched exactly to tool.name()
  std::string_view arguments;  // trimmed argument text, "{}" when it was blank
  std::chrono::seconds time_limit;
  std::stop_token stop;
};

using ToolReply = std::variant<tools::ToolResult, std::string>;
using ToolExecutor = std::shared_ptr<const std::function<base::Result<ToolReply>(const ToolCallRequest&)>>;

}  // namespace libdrov::llm::agents
