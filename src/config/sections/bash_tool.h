// The `core_bash` section of the default configuration. A default-constructed record holds the value
// of every key when it is absent (the record the tool set falls back to when no configuration
// loads). Readers fail with the record reader's texts; pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record/field.h"
#include "base/record/tree.h"

namespace libdrov::config::sections {

// Command words the shell tool refuses when the section names none (17, "curl" among them).
std::vector<std::string> default_banned_commands();
// Commands that count as read-only when the section names none (46).
std::vector<std::string> default_safe_read_only_commands();

inline constexpr const char* kDefaultBashDescription =
    "[CORE SYSTEM] Executes a given bash command in a persistent shell session.";

struct ToolBashConfig {
  std::string tool_name = "core_bash";
  std::vector<std::string> need_confirm_commands;
  std::vector<std::string> banned_commands = default_banned_commands();
  std::vector<std::string> safe_read_only_commands = default_safe_read_only_commands();
  std::string description = kDefaultBashDescription;

  static constexpr auto kRecord = base::record::describe<ToolBashConfig>(
      "struct ToolBashConfig",
      base::record::field("tool_name", &ToolBashConfig::tool_name).or_value("core_bash"),
      base::record::field("need_confirm_commands", &ToolBashConfig::need_confirm_commands).or_default(),
      base::record::field("banned_commands", &ToolBashConfig::banned_commands)
          .or_else(default_banned_commands),
      base::record::field("safe_read_only_commands", &ToolBashConfig::safe_read_only_commands)
          .or_else(default_safe_read_only_commands),
      base::record::field("description", &ToolBashConfig::description).or_value(kDefaultBashDescription));
  friend bool operator==(const ToolBashConfig&, const ToolBashConfig&) = default;
};

// Reads the section from its TOML value (a table, an inline table or an array of values in field
// order); `text` is the document, shown in failure texts.
base::Result<ToolBashConfig> tool_bash_config_from_toml(const base::record::Node& value,
                                                        std::string_view text);

}  // namespace libdrov::config::sections
