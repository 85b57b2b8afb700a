/*
 * Supplies the default ignore list and turns the TOML value of a tool section into its typed
 * record. The readers share one path: each names its record type, and read_toml_node does the work
 * from that type's kRecord, so keys and fallbacks are changed in the header, not here. No state is
 * kept between calls, and a failure comes back in the Result.
 */
#include "config/sections/file_tools.h"

#include "base/record/read.h"

namespace libdrov::config::sections {

// The ToolLsConfig member initializer and its kRecord fallback both go through this function, so a
// pattern changed here changes both. Order counts for equality: the same patterns in another order
// make two ToolLsConfig records unequal.
std::vector<std::string> default_ignore_patterns() {
  return {"node_modules/**", "__pycache__/**", ".git/**",  "*.pyc",      ".DS_Store",
          "target/**",       "dist/**",        "build/**", ".vscode/**", ".idea/**"};
}

base::Result<ToolLsConfig> tool_ls_config_from_toml(const base::record::Node& value, std::string_view text) {
  return base::record::read_toml_node<ToolLsConfig>(value, text);
}
base::Result<ToolGrepConfig> tool_grep_config_from_toml(const base::record::Node& value,
                                                        std::string_view text) {
  return base::record::read_toml_node<ToolGrepConfig>(value, text);
}
base::Result<ToolGlobConfig> tool_glob_config_from_toml(const base::record::Node& value,
                                                        std::string_view text) {
  return base::record::read_toml_node<ToolGlobConfig>(value, text);
}
base::Result<ToolViewConfig> tool_view_config_from_toml(const base::record::Node& value,
                                                        std::string_view text) {
  return base::record::read_toml_node<ToolViewConfig>(value, text);
}
// This reader and the four after it pass a NamedToolSection alias; the alias picks the record name
// and the two fallbacks.
base::Result<ToolWriteConfig> tool_write_config_from_toml(const base::record::Node& value,
                                                          std::string_view text) {
  return base::record::read_toml_node<ToolWriteConfig>(value, text);
}
base::Result<ToolEditConfig> tool_edit_config_from_toml(const base::record::Node& value,
                                                        std::string_view text) {
  return base::record::read_toml_node<ToolEditConfig>(value, text);
}
base::Result<ToolFetchConfig> tool_fetch_config_from_toml(const base::record::Node& value,
                                                          std::string_view text) {
  return base::record::read_toml_node<ToolFetchConfig>(value, text);
}
base::Result<ToolDiagnosticsConfig> tool_diagnostics_config_from_toml(const base::record::Node& value,
                                                                      std::string_view text) {
  return base::record::read_toml_node<ToolDiagnosticsConfig>(value, text);
}
base::Result<ToolTodoWriteConfig> tool_todo_write_config_from_toml(const base::record::Node& value,
                                                                   std::string_view text) {
  return base::record::read_toml_node<ToolTodoWriteConfig>(value, text);
}

}  // namespace libdrov::config::sections
