// core_browser: browser automation through a worker process (browser_workers.h). Each call is
// checked against the action policy (supported, trace switch, banned, needs confirmation), the
// URL policy and the usage limits (llm/tools/web) before and after one "browser.action" request
// to the worker of its partition (the session namespace), and reported as a ToolResult whose
// data is the action's normalised answer (browser_action_data.h). `navigate` goes only to http,
// https and about:blank. The record is immutable; calls may run on several threads at once;
// execute never throws and is cancelled through the call's stop token.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/sections/browser_tool.h"
#include "llm/tools/tool.h"

namespace libdrov::llm::tools::builtin {

inline constexpr std::uint64_t kBrowserSessionTtlMs = 1800000;
inline constexpr std::uint64_t kBrowserIdleTtlMs = 600000;
// What the worker call may take beyond the action's own time limit.
inline constexpr std::uint64_t kWorkerSlackMs = 5000;

class CoreBrowserTool final : public Tool {
 public:
  // Keeps the section's values; the three action lists normalised by supported_browser_actions.
  explicit CoreBrowserTool(config::sections::ToolBrowserConfig config);

  std::string name() const override { return config_.tool_name; }
  std::string description() const override { return config_.description; }
  ToolKind kind() const override { return ToolKind::Browser; }
  ToolOperation operation() const override { return ToolOperation::Explored; }
  // shorten_label of `url`, else the display text of `selector`, else of `action`.
  std::string key_path(std::string_view raw_args, bool unrestricted) const override;
  nlohmann::json definition() const override;
  std::unique_ptr<Tool> clone_box() const override { return std::make_unique<CoreBrowserTool>(*this); }

  const config::sections::ToolBrowserConfig& config() const { return config_; }

 private:
  ToolResult run(const ToolCall& call) override;

  config::sections::ToolBrowserConfig config_;
};

// What the built-in tool set calls: the tool from the configuration section.
std::unique_ptr<Tool> make_core_browser_tool(config::sections::ToolBrowserConfig section);

}  // namespace libdrov::llm::tools::builtin
