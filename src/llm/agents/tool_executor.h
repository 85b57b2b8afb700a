// The seam through which a session runs every tool call of its agent: the session's gateway
// checks modes, asks the user where it must, runs the tool under `time_limit` (counted from the
// user's decision) and reports tool events. Called synchronously on the run's thread; it must
// return promptly once `stop` is requested. Its text is what the history receives (a ToolResult
// or ToolOutput JSON text); a failure becomes a failed tool result.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "llm/tools/tool.h"

namespace libdrov::llm::agents {

struct ToolCallRequest {
  const tools::Tool& tool;
  std::string_view call_name;  // the name the model called, matched exactly to tool.name()
  std::string_view arguments;  // trimmed argument text, "{}" when it was blank
  std::chrono::seconds time_limit;
  std::stop_token stop;
};

using ToolExecutor = std::shared_ptr<const std::function<base::Result<std::string>(const ToolCallRequest&)>>;

}  // namespace libdrov::llm::agents
