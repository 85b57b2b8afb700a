// AppConfig, the effective configuration, and its first layer: the default configuration text
// compiled into the library, parsed once per process and handed out as a copy on every call.
// Reading is pure; embedded_app_config() is safe from any thread (concurrent first callers wait).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record/field.h"
#include "config/mcp_config.h"
#include "config/provider_entry.h"
#include "config/runtime_config.h"
#include "config/sections/bash_tool.h"
#include "config/sections/browser_tool.h"
#include "config/sections/drovane_api.h"
#include "config/sections/file_tools.h"
#include "config/sections/lsp.h"
#include "config/sections/prompt_mode.h"
#include "config/sections/session_compaction.h"
#include "config/sections/tool_chunking.h"

namespace libdrov::config {

// Ten tool sections are required; every other key has a value when absent. The eleven tool
// sections are also accepted as `tool_...` (failure texts name the `core_...` form). `runtime` is
// not a key of the text: reading leaves every setting absent and loading fills it.
struct AppConfig {
  std::optional<std::string> code_highlight_theme;
  std::optional<std::string> code_diff_theme;
  std::vector<RuntimeProviderConfigPartial> providers;
  std::optional<sections::PromptModeConfig> prompt_plan;   // none: the plan mode's built-in prompt
  std::optional<sections::PromptModeConfig> prompt_build;  // none: the build mode's built-in prompt
  sections::ToolLsConfig core_ls;
  sections::ToolDiagnosticsConfig core_diagnostics;
  sections::ToolGrepConfig core_grep;
  sections::ToolFetchConfig core_fetch;
  sections::ToolGlobConfig core_glob;
  sections::ToolBashConfig core_bash;
  sections::ToolBrowserConfig core_browser;
  sections::ToolViewConfig core_view;
  sections::ToolWriteConfig core_write;
  sections::ToolEditConfig core_edit;
  std::optional<sections::DrovaneApiConfig> drovane_api;  // none: the welcome fetch's own address
  sections::ToolTodoWriteConfig core_todo_write;
  sections::LspConfig lsp = sections::default_lsp_servers();
  McpServerMap mcp_servers;  // visited in no promised order
  sections::ToolChunkingConfig tool_chunking;
  sections::SessionCompactionConfig session_compaction;
  RuntimeConfig runtime;

  // Optional fields carry a default so that the array form lets them be left out.
  static constexpr auto kRecord = base::record::describe<AppConfig>(
      "struct AppConfig",
      base::record::field("code_highlight_theme", &AppConfig::code_highlight_theme).or_default(),
      base::record::field("code_diff_theme", &AppConfig::code_diff_theme).or_default(),
      base::record::field("providers", &AppConfig::providers).read_with<ProviderEntryList>().or_default(),
      base::record::field("prompt_plan", &AppConfig::prompt_plan).or_default(),
      base::record::field("prompt_build", &AppConfig::prompt_build).or_default(),
      base::record::field("core_ls", &AppConfig::core_ls).alias("tool_ls"),
      base::record::field("core_diagnostics", &AppConfig::core_diagnostics).alias("tool_diagnostics"),
      base::record::field("core_grep", &AppConfig::core_grep).alias("tool_grep"),
      base::record::field("core_fetch", &AppConfig::core_fetch).alias("tool_fetch"),
      base::record::field("core_glob", &AppConfig::core_glob).alias("tool_glob"),
      base::record::field("core_bash", &AppConfig::core_bash).alias("tool_bash"),
      base::record::field("core_browser", &AppConfig::core_browser)
          .alias("tool_browser")
          .or_else(sections::core_browser_defaults),
      base::record::field("core_view", &AppConfig::core_view).alias("tool_view"),
      base::record::field("core_write", &AppConfig::core_write).alias("tool_write"),
      base::record::field("core_edit", &AppConfig::core_edit).alias("tool_edit"),
      base::record::field("drovane_api", &AppConfig::drovane_api).or_default(),
      base::record::field("core_todo_write", &AppConfig::core_todo_write).alias("tool_todo_write"),
      base::record::field("lsp", &AppConfig::lsp).or_else(sections::default_lsp_servers),
      base::record::field("mcp_servers", &AppConfig::mcp_servers).read_with<McpServersField>().or_default(),
      base::record::field("tool_chunking", &AppConfig::tool_chunking).or_default(),
      base::record::field("session_compaction", &AppConfig::session_compaction)
          .or_else(sections::session_compaction_defaults));
  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// Reads an AppConfig from a TOML document (its root table). Fails with the TOML reader's text:
// "TOML parse error at line L, column C", the source line, then the message.
base::Result<AppConfig> app_config_from_toml(std::string_view text);

// Reads the compiled-in default text: "Failed to parse embedded Config.toml" with the reader's
// failure as its cause when `text` is defective.
base::Result<AppConfig> app_config_from_embedded_text(std::string_view text);

// A copy of the AppConfig of the compiled-in Config.toml, parsed on the first call only; a
// defective text fails every call the same way (app_config_from_embedded_text).
base::Result<AppConfig> embedded_app_config();

}  // namespace libdrov::config
