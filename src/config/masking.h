// Display masking of configuration secrets: the values of sensitive keys, URL user-info and
// sensitive query values are replaced by masked texts before configuration is shown. Only the
// display changes; the configuration itself is never masked. Pure functions; they never fail.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/mcp_config.h"

namespace libdrov::config {

// Whether values under `key` are secret: the key, trimmed and lower-cased, contains "key",
// "token", "secret", "password", "auth" or "credential", or is "cookie" or "set-cookie".
bool is_sensitive_key(std::string_view key);

// The trimmed value masked: empty stays empty; 16 or more characters show their first and last 4
// around "***"; shorter values are "***".
std::string mask_secret_value(std::string_view value);

// A copy with the value of every sensitive key masked, and every other value that holds a URL
// ("://") shown as mask_url_query shows it.
std::map<std::string, std::string> mask_config_entry(const std::map<std::string, std::string>& entries);

// The trimmed URL with its user-info masked (user and password each) and, in its query, the value
// of every sensitive parameter masked ("{}={}") and a bare sensitive name shown as "{}=***".
std::string mask_url_query(std::string_view url);

// Command-line arguments as shown: the value inside a sensitive "name=value" argument ("--token=x",
// leading dashes ignored for the name) is masked, and so is the argument after a sensitive flag
// that carries no value of its own ("--api-key x"), unless it is itself a flag. A header line given
// to a header flag ("-H" or "--header" before it, or joined: "-HName: v", "--header=Name: v") whose
// name is sensitive keeps its name and colon and shows its value masked. Any other argument that
// holds a URL ("://") is shown as mask_url_query shows it.
std::vector<std::string> mask_command_args(const std::vector<std::string>& args);

// An MCP server entry as shown: its tagged form with `env`, `headers`, `mcp_url` and `args` masked.
McpServerConfigExplicit mask_mcp_server_for_display(const McpServerConfig& entry);

}  // namespace libdrov::config
