#include "config/sections/browser_tool.h"

#include "base/record/read.h"

namespace libdrov::config::sections {

std::vector<std::string> default_blocked_schemes() { return {"file", "ftp", "ws", "wss"}; }

std::string default_core_browser_description() {
  return "[CORE SYSTEM] Browser automation tool powered by Playwright (Node.js/JS worker)";
}

std::vector<std::string> default_browser_need_confirm_commands() { return {"evaluate"}; }

std::vector<std::string> default_browser_worker_args() { return {"target/sdkrs/browser/worker.js"}; }

ToolBrowserConfig core_browser_defaults() { return ToolBrowserConfig{}; }

base::Result<ToolBrowserConfig> tool_browser_config_from_toml(const base::record::Node& value,
                                                              std::string_view text) {
  return base::record::read_toml_node<ToolBrowserConfig>(value, text);
}

}  // namespace libdrov::config::sections
