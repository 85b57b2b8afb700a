#include "llm/tools/builtin/tool_failure.h"

#include <utility>

#include "llm/tools/builtin/core_tool_base.h"

namespace libdrov::llm::tools::builtin {

ToolResult timed_failure(std::string_view tool_name, ToolKind kind, ToolOperation operation,
                         std::string_view message, nlohmann::json data, std::string key_path,
                         base::runtime::Duration elapsed) {
  ToolResult r = tool_result_error(tool_name, kind, operation, message, std::move(data));
  r.response_summary = elapsed_summary(elapsed);
  r.input_summary = default_input_summary(key_path);
  r.output_summary = default_output_summary(r.stdout_text);
  r.key_path = std::move(key_path);
  return r;
}

ToolResult success_result(std::string_view tool_name, ToolKind kind, ToolOperation operation,
                          std::string key_path, std::string stdout_text, std::string response_summary,
                          nlohmann::json data) {
  ToolResult r;
  r.version = 1;
  r.tool_name = std::string(tool_name);
  r.kind = kind;
  r.operation = operation;
  r.success = true;
  r.requires_confirmation = false;
  r.executed = true;
  r.input_summary = default_input_summary(key_path);
  r.output_summary = default_output_summary(stdout_text);
  r.response_summary = response_summary.empty() ? std::string("no output") : std::move(response_summary);
  r.key_path = std::move(key_path);
  r.stdout_text = std::move(stdout_text);
  r.data = std::move(data);
  return r;
}

}  // namespace libdrov::llm::tools::builtin
