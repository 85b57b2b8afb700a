// The `core_browser` section of the default configuration. A default-constructed record is
// `core_browser_defaults()`: the value of every key when it is absent, which is also what an absent
// section reads as. Readers fail with the record reader's texts; pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record/field.h"
#include "base/record/tree.h"

namespace libdrov::config::sections {

// URL schemes the browser refuses when the section names none: "file", "ftp", "ws", "wss".
std::vector<std::string> default_blocked_schemes();
// The one-line description used when the section gives none.
std::string default_core_browser_description();
// Actions that need the user's confirmation when the section names none: "evaluate" alone, since
// it runs page scripts of the model's choosing.
std::vector<std::string> default_browser_need_confirm_commands();
// The worker script the browser program runs when the section names none.
std::vector<std::string> default_browser_worker_args();

struct ToolBrowserConfig {
  std::string tool_name = "core_browser";
  std::vector<std::string> need_confirm_commands = default_browser_need_confirm_commands();
  std::vector<std::string> banned_commands;
  std::vector<std::string> safe_read_only_commands;
  std::string worker_command = "node";
  std::vector<std::string> worker_args = default_browser_worker_args();
  bool headless = true;
  std::uint64_t default_timeout_ms = 15000;
  std::uint64_t max_timeout_ms = 60000;
  std::size_t max_parallel_sessions = 4;
  bool reuse_context = true;
  std::vector<std::string> allowed_domains;  // empty: every host not otherwise refused
  std::vector<std::string> blocked_schemes = default_blocked_schemes();
  std::size_t screenshot_max_bytes = 2097152;
  std::size_t screenshot_max_count_per_session = 20;
  std::size_t trace_max_bytes_per_session = 52428800;
  std::size_t trace_max_bytes_total = 209715200;
  bool trace_enabled = false;
  std::string description = default_core_browser_description();

  static constexpr auto kRecord = base::record::describe<ToolBrowserConfig>(
      "struct ToolBrowserConfig",
      base::record::field("tool_name", &ToolBrowserConfig::tool_name).or_value("core_browser"),
      base::record::field("need_confirm_commands", &ToolBrowserConfig::need_confirm_commands)
          .or_else(default_browser_need_confirm_commands),
      base::record::field("banned_commands", &ToolBrowserConfig::banned_commands).or_default(),
      base::record::field("safe_read_only_commands", &ToolBrowserConfig::safe_read_only_commands)
          .or_default(),
      base::record::field("worker_command", &ToolBrowserConfig::worker_command).or_value("node"),
      base::record::field("worker_args", &ToolBrowserConfig::worker_args)
          .or_else(default_browser_worker_args),
      base::record::field("headless", &ToolBrowserConfig::headless).or_value(true),
      base::record::field("default_timeout_ms", &ToolBrowserConfig::default_timeout_ms)
          .or_value(std::uint64_t{15000}),
      base::record::field("max_timeout_ms", &ToolBrowserConfig::max_timeout_ms)
          .or_value(std::uint64_t{60000}),
      base::record::field("max_parallel_sessions", &ToolBrowserConfig::max_parallel_sessions)
          .usize()
          .or_value(std::size_t{4}),
      base::record::field("reuse_context", &ToolBrowserConfig::reuse_context).or_value(true),
      base::record::field("allowed_domains", &ToolBrowserConfig::allowed_domains).or_default(),
      base::record::field("blocked_schemes", &ToolBrowserConfig::blocked_schemes)
          .or_else(default_blocked_schemes),
      base::record::field("screenshot_max_bytes", &ToolBrowserConfig::screenshot_max_bytes)
          .usize()
          .or_value(std::size_t{2097152}),
      base::record::field("screenshot_max_count_per_session",
                          &ToolBrowserConfig::screenshot_max_count_per_session)
          .usize()
          .or_value(std::size_t{20}),
      base::record::field("trace_max_bytes_per_session", &ToolBrowserConfig::trace_max_bytes_per_session)
          .usize()
          .or_value(std::size_t{52428800}),
      base::record::field("trace_max_bytes_total", &ToolBrowserConfig::trace_max_bytes_total)
          .usize()
          .or_value(std::size_t{209715200}),
      base::record::field("trace_enabled", &ToolBrowserConfig::trace_enabled).or_value(false),
      base::record::field("description", &ToolBrowserConfig::description)
          .or_else(default_core_browser_description));
  friend bool operator==(const ToolBrowserConfig&, const ToolBrowserConfig&) = default;
};

// The record an absent `core_browser` section reads as (and the tool set's fallback).
ToolBrowserConfig core_browser_defaults();

// Reads the section from its TOML value (a table, an inline table or an array of values in field
// order); `text` is the document, shown in failure texts.
base::Result<ToolBrowserConfig> tool_browser_config_from_toml(const base::record::Node& value,
                                                              std::string_view text);

}  // namespace libdrov::config::sections
