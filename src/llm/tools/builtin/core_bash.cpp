#include "llm/tools/builtin/core_bash.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/text/display_width.h"
#include "base/text/redact_secrets.h"
#include "base/text/truncate.h"
#include "base/unicode.h"
#include "catalogue/config_llm_model.h"
#include "config/load.h"
#include "config/masking.h"
#include "llm/tools/builtin/bash_process.h"
#include "llm/tools/builtin/core_tool_base.h"
#include "llm/tools/path_policy.h"
#include "llm/tools/tool_result.h"
#include "logging/logging.h"

namespace libdrov::llm::tools::builtin {
namespace {

using logging::log_debug;
using logging::log_info;
using logging::log_warn;

constexpr std::string_view kSilenceText =
    "Command killed due to 10s silence. Long-running commands must produce output (stdout/stderr) to "
    "demonstrate liveness. Hint: If you expect this command to take longer, add 'echo' statements to show "
    "progress or verify your syntax (e.g., ensure heredocs are closed).";
constexpr std::string_view kTimeoutText = "Command was aborted before completion (timeout reached)";
constexpr std::string_view kCancelText = "Command was cancelled before completion";
constexpr std::string_view kNoOutputHint =
    "\nHint: this often happens when the command waits for more input (e.g., an unterminated heredoc like "
    "cat << EOF) in a persistent shell. Prefer core_write/core_edit for file writes.";
constexpr int kShellAttempts = 3;

std::string seconds_text(std::uint64_t ms) {
  return fmt::format("{:.2f} s", static_cast<double>(ms) / 1000.0);
}

std::string current_dir_text() {
  std::error_code ec;
  const auto dir = std::filesystem::current_path(ec);
  return ec ? std::string() : path_text(dir);
}

std::uint64_t command_limit() {
  auto config = config::load_app_config();
  if (!config) return kFallbackCommandLimit;
  const auto& model = config->runtime.default_model_id;
  return catalogue::tool_chunk_limit(model ? std::optional<std::string_view>(*model) : std::nullopt);
}

// C itself up to 300 characters; else its first 148, "..." and its last 149.
std::string command_input_summary(std::string_view c) {
  if (c.empty()) return default_input_summary(c);
  if (base::unicode::char_count(c) <= 300) return std::string(c);
  std::size_t head_end = 0;
  for (int k = 0; k < 148; ++k) head_end = base::unicode::ceil_char_boundary(c, head_end + 1);
  std::size_t tail_start = c.size();
  for (int k = 0; k < 149; ++k) tail_start = base::unicode::floor_char_boundary(c, tail_start - 1);
  return std::string(c.substr(0, head_end)) + "..." + std::string(c.substr(tail_start));
}

std::string outcome_summary(const ShellExecResult& r) {
  const std::uint64_t ms = r.end_time_ms >= r.start_time_ms ? r.end_time_ms - r.start_time_ms : 0;
  return seconds_text(ms);
}

// The MySQL and MariaDB clients, which take a password joined to "-p" ("-pS3cret").
bool is_mysql_client(std::string_view word) {
  const auto slash = word.rfind('/');
  if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
  return word.starts_with("mysql") || word.starts_with("mariadb");
}

}  // namespace

nlohmann::json BashOutcome::data() const {
  nlohmann::json out = nlohmann::json::object();
  out["command"] = command;
  if (exit_code) out["exit_code"] = *exit_code;
  out["requires_confirmation"] = requires_confirmation;
  out["executed"] = executed;
  if (start_time) out["start_time"] = *start_time;
  if (end_time) out["end_time"] = *end_time;
  if (interrupted) out["interrupted"] = *interrupted;
  out["response_summary"] = response_summary;
  return out;
}

std::string shape_bash_output(const ShellExecResult& r) {
  const std::string& o1 = r.stdout_text;
  const std::string& e1 = r.stderr_text;
  std::string x = e1;
  if (r.interrupted) {
    if (!x.empty()) x += "\n";
    x += r.silence_killed ? kSilenceText : r.cancelled ? kCancelText : kTimeoutText;
    if (base::unicode::trim(o1).empty() && base::unicode::trim(e1).empty() && !r.silence_killed) {
      x += kNoOutputHint;
    }
  } else if (r.exit_code != 0) {
    if (!x.empty()) x += "\n";
    x += fmt::format("Exit code {}", r.exit_code);
  }
  std::string shown = o1;
  if (!o1.empty() && !e1.empty()) shown += "\n";
  if (!x.empty()) shown += "\n" + x;
  return shown.empty() ? std::string("no output") : shown;
}

std::string mask_command_secrets(std::string_view command) {
  std::string out;
  bool mask_next = false;
  bool mysql_client = false;
  for (const auto word : base::unicode::split_whitespace(command)) {
    if (!out.empty()) out += ' ';
    if (mask_next) {
      out += "***";
      mask_next = false;
      continue;
    }
    mysql_client = mysql_client || is_mysql_client(word);
    if (mysql_client && word.size() > 2 && word.starts_with("-p")) {
      out += "-p***";
      continue;
    }
    std::string_view name = word;
    while (!name.empty() && name.front() == '-') name.remove_prefix(1);
    const std::size_t eq = name.find('=');
    if (eq != std::string_view::npos && eq > 0 && config::is_sensitive_key(name.substr(0, eq))) {
      out += std::string(word.substr(0, word.size() - (name.size() - eq - 1))) + "***";
    } else {
      out += word;
      mask_next = base::unicode::eq_ignore_ascii_case(word, "bearer") ||
                  (word.starts_with("-") && eq == std::string_view::npos && !name.empty() &&
                   config::is_sensitive_key(name));
    }
  }
  return out;
}

CoreBashTool::CoreBashTool(std::string name, std::string description, BashCommandLists lists,
                           ShellLimits limits)
    : name_(std::move(name)),
      description_(std::move(description)),
      lists_(std::move(lists)),
      limits_(limits) {}

CoreBashTool::CoreBashTool(const config::sections::ToolBashConfig& section, ShellLimits limits)
    : CoreBashTool(section.tool_name, section.description,
                   {section.need_confirm_commands, section.banned_commands, section.safe_read_only_commands},
                   limits) {}

nlohmann::json CoreBashTool::definition() const {
  nlohmann::json parameters = {
      {"type", "object"},
      {"required", {"command"}},
      {"properties",
       {{"command",
         {{"type", "string"},
          {"description",
           "The bash command to execute. For long-running or complex commands (e.g. using heredoc), you MUST "
           "ensure the command produces some stdout/stderr output within 10 seconds (e.g. by adding 'echo' "
           "statements), otherwise it will be killed as a potential hang. For very large text writes, prefer "
           "chunked core_write calls with append=true."}}},
        {"workdir",
         {{"type", "string"},
          {"description", "Optional working directory for command. Defaults to current working directory."}}},
        {"timeout",
         {{"type", "integer"},
          {"description",
           "Optional timeout in milliseconds (max 600000ms / 10 minutes). Defaults to 1800000ms (30 "
           "minutes)."},
          {"maximum", 600000}}}}}};
  return tool_definition(name_, description_, std::move(parameters));
}

std::string CoreBashTool::key_path(std::string_view raw_args, bool unrestricted) const {
  if (auto parsed = parse_bash_args(raw_args))
    return base::text::truncate_display_text(parsed->request.command);
  const nlohmann::json def = definition();
  return key_path_from_raw_args(name_, raw_args, &def, unrestricted);
}

ToolResult CoreBashTool::execute(std::string_view raw_args, std::stop_token stop) {
  const base::runtime::Clock& clock = base::runtime::steady_clock();
  return run_command({raw_args, workspace_unrestricted(), clock, clock.now()}, stop);
}

ToolResult CoreBashTool::run_command(const ToolCall& call, std::stop_token stop) {
  const std::string_view raw_args = call.raw_args;
  const bool unrestricted = call.unrestricted;
  const std::string key = key_path(raw_args, unrestricted);

  const auto finish = [&](ToolResult result) {
    result.tool_name = name_;
    result.kind = ToolKind::Execute;
    result.operation = ToolOperation::Bash;
    result.key_path = key;
    if (!result.response_summary || base::unicode::trim(*result.response_summary).empty()) {
      result.response_summary = "no output";
    }
    if (!result.input_summary || base::unicode::trim(*result.input_summary).empty()) {
      result.input_summary = default_input_summary(key);
    }
    if (!result.output_summary || base::unicode::trim(*result.output_summary).empty()) {
      result.output_summary = default_output_summary(result.stdout_text);
    }
    return result;
  };
  const auto fail_with = [&](std::string_view message) {
    ToolResult result =
        tool_result_error(name_, ToolKind::Execute, ToolOperation::Bash, message, nlohmann::json::object());
    result.response_summary = elapsed_summary(call.elapsed());
    return finish(std::move(result));
  };

  auto parsed = parse_bash_args(raw_args);
  if (!parsed) {
    ToolResult result = tool_result_error(name_, ToolKind::Execute, ToolOperation::Bash,
                                          parsed.error().message, args_failure_data(raw_args));
    result.response_summary = elapsed_summary(call.elapsed());
    result.input_summary = default_input_summary(key);
    result.output_summary = default_output_summary("");
    return finish(std::move(result));
  }
  const CoreBashRequest& request = parsed->request;
  const std::string c(base::unicode::trim(request.command));

  const std::uint64_t limit = command_limit();
  const std::uint64_t chars = base::unicode::char_count(request.command);
  if (chars > limit) return fail_with(command_too_long_text(chars, limit));
  // bash drops NUL bytes from its input and no argument can hold one, so such a line would run
  // other than it reads.
  if (request.command.find('\0') != std::string::npos)
    return fail_with("core_bash command contains a NUL byte");

  const auto outcome_result = [&](const BashOutcome& outcome) {
    ToolResult result;
    result.stdout_text = outcome.stdout_text;
    result.stderr_text = outcome.stderr_text;
    result.requires_confirmation = outcome.requires_confirmation;
    result.executed = outcome.executed;
    result.response_summary = outcome.response_summary;
    result.success = !outcome.executed || outcome.exit_code == 0;
    result.input_summary = command_input_summary(c);
    result.data = outcome.data();
    return finish(std::move(result));
  };

  const BashDecision decision = check_bash_command(lists_, request.command, unrestricted, parsed->confirmed);
  switch (decision.verdict) {
    case BashVerdict::Banned: {
      BashOutcome refused{.command = request.command, .stdout_text = command_not_allowed_text(decision.word)};
      refused.response_summary = refused.stdout_text;
      return outcome_result(refused);
    }
    case BashVerdict::NeedsConfirmation: {
      BashOutcome waiting{.command = request.command,
                          .stdout_text = confirmation_required_text(decision.word),
                          .requires_confirmation = true};
      waiting.response_summary = "Requires confirmation";
      return outcome_result(waiting);
    }
    case BashVerdict::Run: break;
  }

  if (auto unterminated = unterminated_syntax_failure(c)) return fail_with(*unterminated);
  log_debug(kBashLogTarget, "[BASH_TOOL] Running bash -n syntax validation");
  auto syntax = bash_syntax_check(c, stop);
  if (!syntax) {
    log_warn(kBashLogTarget,
             "[BASH_TOOL] Failed to run bash -n validation: {}. Continuing without bash syntax check.",
             syntax.error().message);
  } else if (*syntax) {
    log_warn(kBashLogTarget, "[BASH_TOOL] bash -n validation failed ({} bytes)", (*syntax)->size());
    return fail_with(bash_syntax_error(**syntax));
  } else {
    log_debug(kBashLogTarget, "[BASH_TOOL] bash -n validation passed");
  }

  ShellLimits limits = limits_;
  limits.time_limit =
      std::chrono::milliseconds(std::min(request.timeout.value_or(kMaxBashTimeoutMs), kMaxBashTimeoutMs));
  log_info(kBashLogTarget, "[BASH_TOOL] execute_command called, timeout={}ms", limits.time_limit.count());
  if (logging::log_enabled(logging::Level::Debug)) {
    // The command's own masking knows assignments, options and bearer tokens; a key passed another
    // way (a header of the service's own, an argument) is found by its prefix or its name.
    log_debug(kBashLogTarget, "[BASH_TOOL] Command (first 200 chars): {:.200}",
              base::text::redact_secrets(mask_command_secrets(c)));
  }

  std::optional<std::string> workdir;
  if (request.workdir) {
    log_info(kBashLogTarget, "[BASH_TOOL] Resolving workdir: {}", *request.workdir);
    auto resolved = resolve_tool_path(*request.workdir, unrestricted);
    if (!resolved) {
      logging::log_error(kBashLogTarget, "[BASH_TOOL] PathPolicy resolve failed for '{}': {}",
                         *request.workdir, resolved.error().message);
      return fail_with(resolved.error().message);
    }
    workdir = path_text(*resolved);
  }
  const std::string start_dir = workdir.value_or(current_dir_text());
  const std::string session = request.session_id.value_or("global");
  log_debug(kBashLogTarget, "[BASH_TOOL] Using workdir: {}", start_dir);

  std::optional<ShellExecResult> ran;
  std::shared_ptr<PersistentShell> shell;
  for (int attempt = 0; attempt < kShellAttempts && !ran; ++attempt) {
    auto acquired = shell_registry().acquire(session, start_dir);
    if (!acquired) return fail_with(acquired.error().message);
    shell = std::move(*acquired);
    log_debug(kBashLogTarget, "[BASH_TOOL] Got persistent shell for session: {}", session);
    auto executed = shell->exec(c, workdir, limits, stop);
    if (!executed) return fail_with(executed.error().message);
    ran = std::move(*executed);
  }
  if (!ran) return fail_with("Failed to spawn bash process");
  // An interrupted command ended its shell; one cancelled in the queue left it to the command
  // that runs there.
  if (ran->interrupted && !shell->alive()) shell_registry().replace(session, shell, start_dir);
  log_info(kBashLogTarget, "[BASH_TOOL] shell.exec() returned, exit_code={}, interrupted={}", ran->exit_code,
           ran->interrupted);
  if (!ran->interrupted && ran->exit_code != 0) {
    log_warn(kBashLogTarget, "[BASH_TOOL] Command failed with exit code {} (stderr {} bytes)", ran->exit_code,
             ran->stderr_text.size());
  }

  BashOutcome done;
  done.command = request.command;
  done.exit_code = ran->exit_code;
  done.stdout_text = shape_bash_output(*ran);
  done.executed = true;
  done.start_time = ran->start_time_ms;
  done.end_time = ran->end_time_ms;
  done.interrupted = ran->interrupted;
  done.response_summary = outcome_summary(*ran);
  return outcome_result(done);
}

std::unique_ptr<Tool> make_core_bash_tool(const config::sections::ToolBashConfig& section) {
  return std::make_unique<CoreBashTool>(section);
}

}  // namespace libdrov::llm::tools::builtin
