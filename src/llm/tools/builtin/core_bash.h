// core_bash: runs the model's shell commands in the session's persistent bash, after the
// command policy (length limit, banned words, confirmation, safe read-only commands) and the
// checks that keep a line from hanging the shell. execute never throws; every problem is a
// failed ToolResult. The record is immutable; calls may run on several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "config/sections/bash_tool.h"
#include "llm/tools/builtin/bash_policy.h"
#include "llm/tools/builtin/persistent_shell.h"
#include "llm/tools/call_stop.h"
#include "llm/tools/tool.h"

namespace libdrov::llm::tools::builtin {

inline constexpr std::string_view kBashLogTarget = "libdrov::llm::tools::builtin::core_bash";
inline constexpr std::uint64_t kMaxBashTimeoutMs = 600000;
inline constexpr std::uint64_t kFallbackCommandLimit = 1000;

// The outcome of one call, executed or refused; written with its optional members left out.
struct BashOutcome {
  std::string command;  // as received
  std::optional<std::int32_t> exit_code;
  std::string stdout_text;  // the text shown to the model
  std::string stderr_text;  // always empty
  bool requires_confirmation = false;
  bool executed = false;
  std::optional<std::uint64_t> start_time;
  std::optional<std::uint64_t> end_time;
  std::optional<bool> interrupted;
  std::string response_summary;

  // The JSON object of the outcome without "stdout" and "stderr" (the ToolResult's `data`).
  nlohmann::json data() const;
  friend bool operator==(const BashOutcome&, const BashOutcome&) = default;
};

// The text shown for an executed command: stdout, stderr, and the exit or interruption notes,
// "no output" when all are empty.
std::string shape_bash_output(const ShellExecResult& result);

// Secrets in a command line masked for logs: values of sensitive assignments and options
// (API_KEY=..., --password x, token=...), bearer tokens and, once a MySQL or MariaDB client is
// named, passwords joined to "-p" (-pS3cret) become "***".
std::string mask_command_secrets(std::string_view command);

class CoreBashTool final : public Tool {
 public:
  CoreBashTool(std::string name, std::string description, BashCommandLists lists, ShellLimits limits = {});
  explicit CoreBashTool(const config::sections::ToolBashConfig& section, ShellLimits limits = {});

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  ToolKind kind() const override { return ToolKind::Execute; }
  ToolOperation operation() const override { return ToolOperation::Bash; }
  std::string key_path(std::string_view raw_args, bool unrestricted) const override;
  nlohmann::json definition() const override;
  using Tool::execute;
  // The same, ending the running command (TERM, then KILL to its process group) when `stop`
  // is requested.
  ToolResult execute(std::string_view raw_args, std::stop_token stop);
  std::unique_ptr<Tool> clone_box() const override { return std::make_unique<CoreBashTool>(*this); }

  const BashCommandLists& lists() const { return lists_; }

 private:
  ToolResult run(const ToolCall& call) override { return run_command(call, call.stop); }
  ToolResult run_command(const ToolCall& call, std::stop_token stop);

  std::string name_;
  std::string description_;
  BashCommandLists lists_;
  ShellLimits limits_;  // time_limit is replaced by each call's own
};

// What the built-in tool set calls: the tool from the configuration section.
std::unique_ptr<Tool> make_core_bash_tool(const config::sections::ToolBashConfig& section);

}  // namespace libdrov::llm::tools::builtin
