// The record every tool call reports (ToolResult), the shell-style record the session runtime
// writes when it answers a call itself (ToolOutput), their exact JSON forms, and the failure
// constructors. Members are written in declared order; `data` keeps its keys sorted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/record/field.h"
#include "llm/tools/tool_kind.h"

namespace libdrov::llm::tools {

struct ToolResult {
  std::uint32_t version = 1;
  std::string tool_name;
  ToolKind kind = ToolKind::Other;
  ToolOperation operation = ToolOperation::Other;
  std::string key_path;
  bool success = false;
  bool requires_confirmation = false;
  bool executed = false;
  std::optional<std::string> response_summary;
  std::optional<std::string> input_summary;
  std::optional<std::string> output_summary;
  // Written as "stdout" and "stderr" (the plain names are macros of <cstdio>).
  std::string stdout_text;
  std::string stderr_text;
  nlohmann::json data;

  static constexpr auto kRecord = base::record::describe<ToolResult>(
      "struct ToolResult", base::record::field("version", &ToolResult::version),
      base::record::field("tool_name", &ToolResult::tool_name),
      base::record::field("kind", &ToolResult::kind),
      base::record::field("operation", &ToolResult::operation),
      base::record::field("key_path", &ToolResult::key_path),
      base::record::field("success", &ToolResult::success),
      base::record::field("requires_confirmation", &ToolResult::requires_confirmation),
      base::record::field("executed", &ToolResult::executed),
      base::record::field("response_summary", &ToolResult::response_summary),
      base::record::field("input_summary", &ToolResult::input_summary),
      base::record::field("output_summary", &ToolResult::output_summary),
      base::record::field("stdout", &ToolResult::stdout_text),
      base::record::field("stderr", &ToolResult::stderr_text),
      base::record::field("data", &ToolResult::data));

  // Compact JSON; the absent summaries are left out. Fails only with
  // "Failed to serialize ToolResult" (the writer's message as cause).
  base::Result<std::string> serialize() const;

  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

// Reads a stored result back; an unknown kind or operation spelling is a read error.
base::Result<ToolResult> parse_tool_result(std::string_view text);

struct ToolOutput {
  std::string command;
  std::string stdout_text;
  std::string stderr_text;
  bool requires_confirmation = false;
  bool executed = false;
  std::optional<std::string> response_summary;

  static constexpr auto kRecord = base::record::describe<ToolOutput>(
      "struct ToolOutput", base::record::field("command", &ToolOutput::command),
      base::record::field("stdout", &ToolOutput::stdout_text),
      base::record::field("stderr", &ToolOutput::stderr_text),
      base::record::field("requires_confirmation", &ToolOutput::requires_confirmation),
      base::record::field("executed", &ToolOutput::executed),
      base::record::field("response_summary", &ToolOutput::response_summary));

  // Compact JSON; never fails in practice, the same failure text as ToolResult otherwise.
  base::Result<std::string> serialize() const;

  friend bool operator==(const ToolOutput&, const ToolOutput&) = default;
};

// The failed-call form: executed true, success false, empty key path and stdout, the message as
// both stderr and response_summary, no input or output summary, `data` as given.
ToolResult tool_result_error(std::string_view tool_name, ToolKind kind, ToolOperation operation,
                             std::string_view message, nlohmann::json data);
// The same with kind Skill and operation Skill.
ToolResult use_skill_result_error(std::string_view tool_name, std::string_view message, nlohmann::json data);
// A call that threw: kind and operation Other, "Tool panicked: {message}" as stderr and as
// {"error": ...} data, and "PANIC: {the message's first 120 bytes}" as response summary.
ToolResult tool_crash_result(std::string_view tool_name, std::string_view message);

}  // namespace libdrov::llm::tools
