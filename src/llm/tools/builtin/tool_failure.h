// The failed result the file and search tools give: tool_result_error with the call's key path,
// the elapsed time as response summary and the default summaries of the key path and of the
// empty output. Pure; never fails.
#pragma once

#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "llm/tools/tool.h"
#include "llm/tools/tool_result.h"

namespace libdrov::llm::tools::builtin {

ToolResult timed_failure(std::string_view tool_name, ToolKind kind, ToolOperation operation,
                         std::string_view message, nlohmann::json data, std::string key_path,
                         std::chrono::system_clock::time_point start);

// The success frame: version 1, executed, the summaries of the key path and of `stdout_text`.
ToolResult success_result(std::string_view tool_name, ToolKind kind, ToolOperation operation,
                          std::string key_path, std::string stdout_text, std::string response_summary,
                          nlohmann::json data);

// Runs `run(start)` with the call's start time; anything it throws (the file system and allocation
// still can) ends the call as a failed result with the key path "*".
template <typename Run>
base::Result<std::string> run_timed(const Tool& tool, Run&& run) {
  const auto start = std::chrono::system_clock::now();
  std::string message = "Unexpected failure";
  try {
    return std::forward<Run>(run)(start);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  return timed_failure(tool.name(), tool.kind(), tool.operation(), message, nlohmann::json::object(), "*",
                       start)
      .serialize();
}

}  // namespace libdrov::llm::tools::builtin
