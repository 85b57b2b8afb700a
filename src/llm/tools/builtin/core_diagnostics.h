// core_diagnostics: the problems the language servers of the `lsp` configuration see in one file
// (shown to them as it is on disk), or all they have reported when no path is given, as one text
// report. The servers start on the first call that finds `lsp` enabled, once even when first
// calls overlap, and stay for the tool object and its clones. execute never throws; every
// problem is a failed ToolResult.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/app_config.h"
#include "llm/tools/tool.h"
#include "lsp/diagnostics_report.h"
#include "lsp/lsp_manager.h"

namespace libdrov::llm::tools::builtin {

using AppConfigLoader = std::function<base::Result<config::AppConfig>()>;

// The text the model reads: the first ten items in report order inside <file_diagnostics> (and
// how many more there are), then the error, warning and hint counts in <diagnostic_summary>.
std::string render_diagnostics_report(const lsp::DiagnosticsReport& report);

class CoreDiagnosticsTool final : public Tool {
 public:
  // `load` gives the configuration whose `lsp` section the servers come from, read at the first
  // call that starts them.
  CoreDiagnosticsTool(std::string name, std::string description, AppConfigLoader load);

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  ToolKind kind() const override { return ToolKind::Read; }
  ToolOperation operation() const override { return ToolOperation::Explored; }
  std::string key_path(std::string_view raw_args, bool unrestricted) const override;
  nlohmann::json definition() const override;
  std::unique_ptr<Tool> clone_box() const override { return std::make_unique<CoreDiagnosticsTool>(*this); }

 private:
  // The manager, once started; shared by the tool and its clones.
  struct Slot {
    std::mutex mutex;
    std::condition_variable_any changed;             // with mutex: a start ended
    std::shared_ptr<const lsp::LspManager> manager;  // guarded by mutex
    bool starting = false;                           // guarded by mutex
  };

  ToolResult run(const ToolCall& call) override;
  base::Result<std::string> diagnose(std::string_view file_path, const ToolCall& call);
  base::Result<std::shared_ptr<const lsp::LspManager>> manager(std::stop_token stop);
  base::Result<std::shared_ptr<const lsp::LspManager>> start_manager(std::stop_token stop);

  std::string name_;
  std::string description_;
  AppConfigLoader load_;
  std::shared_ptr<Slot> slot_;
};

}  // namespace libdrov::llm::tools::builtin
