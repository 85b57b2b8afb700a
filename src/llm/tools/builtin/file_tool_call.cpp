#include "llm/tools/builtin/file_tool_call.h"

#include <sys/stat.h>

#include <utility>

#include "base/unicode.h"
#include "llm/tools/builtin/core_tool_base.h"
#include "llm/tools/builtin/core_view.h"
#include "llm/tools/path_policy.h"

namespace libdrov::llm::tools::builtin {

std::expected<FileTarget, FileToolFailure> inspect_file_target(std::string_view file_path,
                                                               bool unrestricted) {
  auto resolved = resolve_tool_path(file_path, unrestricted);
  if (!resolved) return std::unexpected(FileToolFailure{resolved.error().message});
  FileTarget target;
  target.path = std::move(*resolved);
  target.text = path_text(target.path);
  struct stat st {};
  if (::stat(target.path.c_str(), &st) != 0) return target;
  target.type = S_ISREG(st.st_mode)   ? FileTarget::Type::Regular
                : S_ISDIR(st.st_mode) ? FileTarget::Type::Directory
                                      : FileTarget::Type::Other;
  target.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  return target;
}

std::optional<TargetRefusal> refuse_target(const FileTarget& target, std::uint64_t max_size) {
  if (target.type != FileTarget::Type::Regular) return TargetRefusal::NotRegular;
  if (target.size > max_size) return TargetRefusal::TooLarge;
  return std::nullopt;
}

ToolResult finish_file_tool_call(const Tool& tool, const ToolCall& call, FileToolOutcome outcome,
                                 std::optional<std::string> key_path) {
  ToolResult result;
  if (outcome) {
    result = std::move(*outcome);
  } else {
    result = tool_result_error(tool.name(), tool.kind(), tool.operation(), outcome.error().message,
                               std::move(outcome.error().data));
    result.response_summary = elapsed_summary(call.elapsed());
  }
  result.tool_name = tool.name();
  result.kind = tool.kind();
  result.operation = tool.operation();
  result.executed = true;
  result.key_path = key_path ? std::move(*key_path) : tool.key_path(call.raw_args, call.unrestricted);
  result.input_summary = default_input_summary(result.key_path);
  result.output_summary = tail_output_summary(result.stdout_text);
  if (base::unicode::trim(result.response_summary.value_or("")).empty())
    result.response_summary = "no output";
  return result;
}

}  // namespace libdrov::llm::tools::builtin
