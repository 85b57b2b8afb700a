// What the file tools (core_view, core_edit, core_write) share around one call: the one look at
// the target path before it is touched, the failure a call can end in, and the finishing of its
// result. Failures are values; nothing here throws but std::bad_alloc.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "llm/tools/tool.h"
#include "llm/tools/tool_result.h"

namespace libdrov::llm::tools::builtin {

struct FileToolFailure {
  std::string message;
  nlohmann::json data = nlohmann::json::object();
};

using FileToolOutcome = std::expected<ToolResult, FileToolFailure>;

// The target of a call as one stat, following symbolic links, found it. A stat that fails for
// any reason counts as missing, as a file the tool cannot see.
struct FileTarget {
  enum class Type : std::uint8_t { Missing, Regular, Directory, Other };

  std::filesystem::path path;  // resolved by the workspace policy
  std::string text;            // path_text(path)
  Type type = Type::Missing;
  std::uint64_t size = 0;  // bytes, of an existing target

  bool exists() const { return type != Type::Missing; }
};

// Resolves `file_path` with the workspace policy (failing with its message, before the file
// system is touched) and stats the resolved path once.
std::expected<FileTarget, FileToolFailure> inspect_file_target(std::string_view file_path, bool unrestricted);

// Why an existing target is not read: it is no regular file, or it holds more than `max_size`
// bytes; none when it may be read. Each tool words the refusal itself.
enum class TargetRefusal : std::uint8_t { NotRegular, TooLarge };
std::optional<TargetRefusal> refuse_target(const FileTarget& target, std::uint64_t max_size);

// Turns a failure into a failed result that reports the time spent, and stamps what every file
// tool's result carries: name, kind, operation, `executed`, key path (the tool's own for the
// call's arguments unless `key_path` is given), summaries, and "no output" for an empty
// response summary.
ToolResult finish_file_tool_call(const Tool& tool, const ToolCall& call, FileToolOutcome outcome,
                                 std::optional<std::string> key_path = std::nullopt);

}  // namespace libdrov::llm::tools::builtin
