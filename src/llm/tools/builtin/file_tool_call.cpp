#include "llm/tools/builtin/file_tool_call.h"

#include <exception>
#include <utility>

#include "base/unicode.h"
#include "llm/tools/builtin/core_tool_base.h"
#include "llm/tools/builtin/core_view.h"

namespace libdrov::llm::tools::builtin {

base::Result<std::string> finish_file_tool_call(const Tool& tool, std::string_view raw_args,
                                                bool unrestricted,
                                                std::chrono::system_clock::time_point start,
                                                const std::function<FileToolOutcome()>& run) {
  FileToolOutcome outcome;
  try {
    outcome = run();
  } catch (const std::exception& e) {
    outcome = std::unexpected(FileToolFailure{e.what()});
  }
  ToolResult result;
  if (outcome) {
    result = std::move(*outcome);
  } else {
    result = tool_result_error(tool.name(), tool.kind(), tool.operation(), outcome.error().message,
                               std::move(outcome.error().data));
    result.response_summary = elapsed_summary(start);
  }
  result.tool_name = tool.name();
  result.kind = tool.kind();
  result.operation = tool.operation();
  result.executed = true;
  result.key_path = tool.key_path(raw_args, unrestricted);
  result.input_summary = default_input_summary(result.key_path);
  result.output_summary = tail_output_summary(result.stdout_text);
  if (base::unicode::trim(result.response_summary.value_or("")).empty())
    result.response_summary = "no output";
  return result.serialize();
}

}  // namespace libdrov::llm::tools::builtin
