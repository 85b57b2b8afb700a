// What the file tools (core_view, core_edit, core_write) share around one call: the failure a call
// can end in, and the finishing of its result.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "llm/tools/tool.h"
#include "llm/tools/tool_result.h"

namespace libdrov::llm::tools::builtin {

struct FileToolFailure {
  std::string message;
  nlohmann::json data = nlohmann::json::object();
};

using FileToolOutcome = std::expected<ToolResult, FileToolFailure>;

// Runs `run` (an exception it throws is one more failure), turns a failure into a failed result
// that reports the time spent, and stamps what every file tool's result carries: name, kind,
// operation, `executed`, key path, summaries, and "no output" for an empty response summary.
base::Result<std::string> finish_file_tool_call(const Tool& tool, std::string_view raw_args,
                                                bool unrestricted,
                                                std::chrono::system_clock::time_point start,
                                                const std::function<FileToolOutcome()>& run);

}  // namespace libdrov::llm::tools::builtin
