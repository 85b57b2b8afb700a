/*
 * Answers a diagnostics call by parsing its arguments, getting the language server manager and
 * turning its report into text. Everything rests on the manager kept in the slot that clones
 * share: the first call to need it becomes the starter, overlapping calls wait on the condition
 * variable, and later ones take the stored pointer. A failed or cancelled start stores nothing, so
 * a later call tries again. Errors travel up as base::Result values, and run turns them into timed
 * failures.
 */
#include "llm/tools/builtin/core_diagnostics.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "llm/tools/builtin/core_tool_base.h"
#include "llm/tools/builtin/file_tool_call.h"
#include "llm/tools/builtin/tool_failure.h"
#include "llm/tools/path_policy.h"

namespace libdrov::llm::tools::builtin {
namespace {

constexpr std::size_t kShownItems = 10;
constexpr std::string_view kCancelled = "Diagnostics cancelled";

// An absent part leaves no trace, so source and code stand side by side: "[a][b]" with both, "[a]"
// with the source alone.
std::string bracketed(const std::optional<std::string>& part) {
  return part ? fmt::format("[{}]", *part) : "";
}

}  // namespace

std::string render_diagnostics_report(const lsp::DiagnosticsReport& report) {
  std::string out;
  const std::size_t n = report.items.size();
  if (n > 0) {
    out += "\n<file_diagnostics>\n";
    for (std::size_t i = 0; i < n && i < kShownItems; ++i) {
      const lsp::FormattedDiagnostic& d = report.items[i];
      out += fmt::format("{}: {}:{}:{} {}{} {}\n", d.severity, path_text(std::filesystem::path(d.file)),
                         d.line, d.column, bracketed(d.source), bracketed(d.code), d.message);
    }
    // With 12 items the loop writes ten and this line says "... and 2 more diagnostics".
    if (n > kShownItems) out += fmt::format("... and {} more diagnostics\n", n - kShownItems);
    out += "</file_diagnostics>\n";
  }
  // Written even when there are no items. The counts are the report's own, so the limit of ten
  // does not lower them.
  out += "\n<diagnostic_summary>\n";
  out +=
      fmt::format("Total: {} errors, {} warnings, {} hints\n", report.errors, report.warnings, report.hints);
  out += "</diagnostic_summary>\n";
  return out;
}

CoreDiagnosticsTool::CoreDiagnosticsTool(std::string name, std::string description, AppConfigLoader load)
    : name_(std::move(name)),
      description_(std::move(description)),
      load_(std::move(load)),
      slot_(std::make_shared<Slot>()) {}

nlohmann::json CoreDiagnosticsTool::definition() const {
  // The empty `required` array lets a call leave out file_path.
  nlohmann::json parameters = {
      {"type", "object"},
      {"properties",
       {{"file_path",
         {{"type", "string"},
          {"description", "Path to the file to analyze (leave empty for project-wide diagnostics)"}}}}},
      {"required", nlohmann::json::array()}};
  return tool_definition(name_, description_, std::move(parameters));
}

std::string CoreDiagnosticsTool::key_path(std::string_view raw_args, bool unrestricted) const {
  auto args = parse_diagnostics_args(raw_args);
  if (args) return resolve_key_path(args->request.file_path, unrestricted);
  // Arguments that do not parse still get a key, drawn from the raw text with the help of the
  // tool's own schema.
  const nlohmann::json own = definition();
  return key_path_from_raw_args(name_, raw_args, &own, unrestricted);
}

ToolResult CoreDiagnosticsTool::run(const ToolCall& call) {
  // Taken before parsing, because the failure results below carry the key too.
  std::string key = key_path(call.raw_args, call.unrestricted);
  auto args = parse_diagnostics_args(call.raw_args);
  if (!args) {
    return timed_failure(name_, kind(), operation(), args.error().message, args_failure_data(call.raw_args),
                         std::move(key), call.elapsed());
  }
  const std::string& file_path = args->request.file_path;
  base::Result<std::string> report = diagnose(file_path, call);
  if (!report) {
    return timed_failure(name_, kind(), operation(), report.error().message, nlohmann::json::object(),
                         std::move(key), call.elapsed());
  }
  return success_result(name_, kind(), operation(), std::move(key), std::move(*report), "diagnostics",
                        nlohmann::json{{"file_path", file_path}});
}

base::Result<std::string> CoreDiagnosticsTool::diagnose(std::string_view file_path, const ToolCall& call) {
  // Comes before any look at the path, so with `lsp` disabled even a missing file is answered with
  // the configuration error.
  auto servers = manager(call.stop);
  if (!servers) return std::unexpected(std::move(servers.error()));
  if (file_path.empty()) return render_diagnostics_report((*servers)->get_all_diagnostics());
  auto target = inspect_file_target(file_path, call.unrestricted);
  if (!target) return base::fail(target.error().message);
  if (!target->exists()) return base::fail(fmt::format("File not found: {}", file_path));
  auto report = (*servers)->get_diagnostics(target->path.string(), call.stop);
  // Tested before the report, or a cancelled request without one would pass for a file with no
  // diagnostics.
  if (call.stop.stop_requested()) return base::fail(std::string(kCancelled));
  if (!report) return fmt::format("No diagnostics available for {}", file_path);
  return render_diagnostics_report(*report);
}

base::Result<std::shared_ptr<const lsp::LspManager>> CoreDiagnosticsTool::manager(std::stop_token stop) {
  Slot& slot = *slot_;
  {
    std::unique_lock lock(slot.mutex);
    // One start at a time: a call that comes while servers start waits for that start.
    if (!slot.changed.wait(lock, stop, [&] { return slot.manager || !slot.starting; })) {
      // The wait gives back its condition's value, so this is reached only if the stop comes while
      // another call's start is still running.
      return base::fail(std::string(kCancelled));
    }
    if (slot.manager) return slot.manager;
    // Set under the same lock as the test above, so of several woken waiters just one becomes the
    // next starter.
    slot.starting = true;
  }
  // Runs without the mutex; waiters held up on the lock itself could not react to their stop
  // tokens.
  auto started = start_manager(stop);
  {
    const std::lock_guard guard(slot.mutex);
    slot.starting = false;
    if (started) slot.manager = *started;
  }
  // Wakes all waiters: after a success each can take the manager, after a failure one starts anew
  // and the others wait again.
  slot.changed.notify_all();
  return started;
}

base::Result<std::shared_ptr<const lsp::LspManager>> CoreDiagnosticsTool::start_manager(
    std::stop_token stop) {
  // An exception let through here would skip the reset of `starting` in manager(), and later calls
  // would wait for a start that had already ended.
  base::Result<config::AppConfig> config = [&]() -> base::Result<config::AppConfig> {
    try {
      return load_();
    } catch (const std::exception& e) {
      return base::fail(e.what());
    }
  }();
  if (!config) return std::unexpected(std::move(config.error()));
  if (!config->lsp.enabled) return base::fail("LSP not enabled in config");
  std::error_code error;
  // The working directory at the moment of the start becomes the root; a manager already kept is
  // not started again when the directory changes.
  const std::filesystem::path root = std::filesystem::current_path(error);
  if (error) return base::fail(error.message());
  std::shared_ptr<const lsp::LspManager> started = lsp::LspManager::start(config->lsp, path_text(root), stop);
  // Servers started for a cancelled call are not kept half-way: the next call starts them all.
  if (stop.stop_requested()) return base::fail(std::string(kCancelled));
  return started;
}

}  // namespace libdrov::llm::tools::builtin
