/*
 * Builds the list of built-in tools in a fixed order, whatever state the configuration is in. Each
 * tool except the skill one asks the loader for the configuration anew and takes its own section
 * from it; when that load fails, the tool is made from default values instead, so a broken
 * configuration changes settings but does not shorten the list. Two helpers turn returned and
 * thrown failures into an empty optional, one with a warning and one silently, and the choice
 * between them decides which tools leave a trace in the log.
 */
#include "llm/tools/builtin/builtin_tools.h"

#include <string_view>
#include <utility>

#include "config/load.h"
#include "llm/tools/builtin/core_bash.h"
#include "llm/tools/builtin/core_edit.h"
#include "llm/tools/builtin/core_fetch.h"
#include "llm/tools/builtin/core_glob.h"
#include "llm/tools/builtin/core_grep.h"
#include "llm/tools/builtin/core_ls.h"
#include "llm/tools/builtin/core_todo_write.h"
#include "llm/tools/builtin/core_use_skill.h"
#include "llm/tools/builtin/core_view.h"
#include "llm/tools/builtin/core_write.h"
#include "logging/logging.h"

namespace libdrov::llm::tools::builtin {

namespace {

constexpr std::string_view kTargetPrefix = "libdrov::llm::tools::builtin::";

// The configuration for one tool, or none after the warning the tool logs when loading fails.
std::optional<config::AppConfig> load_for(const AppConfigLoader& load, std::string_view tool,
                                          std::string_view warning_tail) {
  // Called on the spot, so that a returned failure and a thrown one end up in the same Result and
  // share the warning below.
  base::Result<config::AppConfig> loaded = [&]() -> base::Result<config::AppConfig> {
    // The loader may be any callable; a throw from it is one more failed load.
    try {
      return load();
    } catch (const std::exception& e) {
      return base::fail(e.what());
    } catch (...) {
      return base::fail("unknown failure");
    }
  }();
  if (loaded) return std::move(*loaded);
  // The tool's name completes the log target: "core_ls" gives
  // "libdrov::llm::tools::builtin::core_ls", so warnings can be told apart by tool.
  const std::string target = std::string(kTargetPrefix) + std::string(tool);
  logging::log_warn(target, "Failed to load config.toml: {}, {}", loaded.error().message, warning_tail);
  return std::nullopt;
}

// The end of the warning for the tools whose fallback values are written out below. With the error
// "bad value" the line reads "Failed to load config.toml: bad value, using hardcoded defaults".
constexpr std::string_view kHardcoded = "using hardcoded defaults";

// The configuration for a tool that falls back without logging.
std::optional<config::AppConfig> load_for_quietly(const AppConfigLoader& load) {
  // A failed Result and an exception both fall through to the empty optional, and the error text
  // is dropped.
  try {
    if (auto loaded = load()) return std::move(*loaded);
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

ToolList create_builtin_tools(std::shared_ptr<const skills::SkillsRegistry> registry,
                              std::vector<std::string> disabled_skills) {
  // Binds the list to the application's own loader; the variant below does all the work and
  // accepts another source of configuration.
  return create_builtin_tools_with(config::load_app_config, std::move(registry), std::move(disabled_skills));
}

ToolList create_builtin_tools_with(const AppConfigLoader& load,
                                   std::shared_ptr<const skills::SkillsRegistry> registry,
                                   std::vector<std::string> disabled_skills) {
  // Every load gives a block its own configuration, which is why the branches may move strings out
  // of it without harm to later tools. It also means that a loader whose answer changes between
  // calls can give two tools settings from different states.
  ToolList tools;
  // core_bash falls back to its section's own values without a log line.
  if (auto cfg = load_for_quietly(load)) {
    tools.push_back(make_core_bash_tool(cfg->core_bash));
  } else {
    // A default-constructed section supplies the values, so a changed default there needs no
    // second edit here.
    tools.push_back(make_core_bash_tool(config::sections::ToolBashConfig{}));
  }

  // The diagnostics tool reads the `lsp` section itself when its servers first start.
  if (auto cfg = load_for_quietly(load)) {
    tools.push_back(std::make_unique<CoreDiagnosticsTool>(
        std::move(cfg->core_diagnostics.tool_name), std::move(cfg->core_diagnostics.description), load));
  } else {
    // The loader is handed over in this branch too, so a configuration that cannot be read now may
    // still be read when the servers first start.
    tools.push_back(std::make_unique<CoreDiagnosticsTool>(
        "core_diagnostics",
        "[CORE SYSTEM] Get LSP diagnostics (errors, warnings, hints) for files using language servers",
        load));
  }

  if (auto cfg = load_for(load, "core_edit", kHardcoded)) {
    // This tool takes its whole section, while the fallback gives just a name and a description
    // and leaves the rest to that constructor.
    tools.push_back(std::make_unique<CoreEditTool>(std::move(cfg->core_edit)));
  } else {
    tools.push_back(std::make_unique<CoreEditTool>(
        "core_edit",
        "[CORE SYSTEM] Edits files by replacing text, creating new files, or deleting content."));
  }

  // core_fetch falls back to its section's own values without a log line.
  if (auto cfg = load_for_quietly(load)) {
    tools.push_back(std::make_unique<CoreFetchTool>(cfg->core_fetch));
  } else {
    tools.push_back(std::make_unique<CoreFetchTool>(config::sections::ToolFetchConfig{}));
  }

  if (auto cfg = load_for(load, "core_glob", kHardcoded)) {
    tools.push_back(std::make_unique<CoreGlobTool>(std::move(cfg->core_glob.tool_name),
                                                   std::move(cfg->core_glob.description),
                                                   cfg->core_glob.max_glob_results));
  } else {
    // The literals stand in for `tool_name`, `description` and `max_glob_results`, in that order;
    // the limit is 1000 results.
    tools.push_back(std::make_unique<CoreGlobTool>(
        "core_glob", "[CORE SYSTEM] Fast file pattern matching tool that finds files by name and pattern.",
        1000));
  }

  if (auto cfg = load_for(load, "core_grep", kHardcoded)) {
    tools.push_back(std::make_unique<CoreGrepTool>(std::move(cfg->core_grep.tool_name),
                                                   std::move(cfg->core_grep.description),
                                                   cfg->core_grep.max_grep_results));
  } else {
    // The last argument is the result limit, 100 here against 1000 for the glob tool.
    tools.push_back(std::make_unique<CoreGrepTool>(
        "core_grep",
        "[CORE SYSTEM] Search file contents for text patterns. Returns matching file paths and contexts.",
        100));
  }

  if (auto cfg = load_for(load, "core_ls", kHardcoded)) {
    tools.push_back(
        std::make_unique<CoreLsTool>(std::move(cfg->core_ls.tool_name), std::move(cfg->core_ls.description),
                                     std::move(cfg->core_ls.default_ignore), cfg->core_ls.max_ls_files));
  } else {
    // The ignore patterns come from the configuration code's own list instead of a copy here; 1000
    // takes the place of `max_ls_files`.
    tools.push_back(std::make_unique<CoreLsTool>(
        "core_ls",
        "[CORE SYSTEM] List directory contents in tree structure. Shows files and directories with automatic "
        "filtering of hidden files and common ignore directories.",
        config::sections::default_ignore_patterns(), 1000));
  }

  // Passes its own ending, so this tool's warning closes with "using defaults" and differs from
  // the others.
  if (auto cfg = load_for(load, "core_todo_write", "using defaults")) {
    tools.push_back(std::make_unique<CoreTodoWriteTool>(std::move(cfg->core_todo_write.tool_name),
                                                        std::move(cfg->core_todo_write.description)));
  } else {
    tools.push_back(std::make_unique<CoreTodoWriteTool>(
        "core_todo_write", "[CORE SYSTEM] Manage task lists and track progress"));
  }

  // Needs no configuration and so has no fallback. Both parameters are moved from here, so nothing
  // below may use them, and they are passed in the reverse of this function's order.
  tools.push_back(std::make_unique<CoreUseSkillTool>(std::move(disabled_skills), std::move(registry)));

  if (auto cfg = load_for(load, "core_view", kHardcoded)) {
    tools.push_back(std::make_unique<CoreViewTool>(std::move(cfg->core_view.tool_name),
                                                   std::move(cfg->core_view.description),
                                                   cfg->core_view.max_file_size));
  } else {
    // 256000 takes the place of `max_file_size`.
    tools.push_back(std::make_unique<CoreViewTool>(
        "core_view",
        "[CORE SYSTEM] File viewing tool that reads and displays the contents of files with line numbers.",
        256000));
  }

  // As with the edit tool, the whole section is moved in, and the fallback supplies only the name
  // and the description.
  if (auto cfg = load_for(load, "core_write", kHardcoded)) {
    tools.push_back(std::make_unique<CoreWriteTool>(std::move(cfg->core_write)));
  } else {
    tools.push_back(std::make_unique<CoreWriteTool>(
        "core_write", "[CORE SYSTEM] File writing tool that creates or updates files in the filesystem."));
  }
  return tools;
}

}  // namespace libdrov::llm::tools::builtin
