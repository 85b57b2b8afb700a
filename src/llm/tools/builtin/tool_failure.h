// The failed result the file and search tools give: tool_result_error with the call's key path,
// the elapsed time as response summary and the default summaries of the key path and of the
// empty output. Pure; never fails.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/runtime/clock.h"
#include "llm/tools/tool_result.h"

namespace libdrov::llm::tools::builtin {

ToolResult timed_failure(std::string_view tool_name, ToolKind kind, ToolOperation operation,
                         std::string_view message, nlohmann::json data, std::string key_path,
                         base::runtime::Duration elapsed);

// The success frame: version 1, executed, the summaries of the key path and of `stdout_text`.
ToolResult success_result(std::string_view tool_name, ToolKind kind, ToolOperation operation,
                          std::string key_path, std::string stdout_text, std::string response_summary,
                          nlohmann::json data);

}  // namespace libdrov::llm::tools::builtin
