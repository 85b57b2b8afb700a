// The `lsp` section of the default configuration: whether language servers run, their time limit
// and the servers by file extension. A default-constructed `LspConfig` is an empty section (off,
// 180000 ms, no servers); an absent section reads as `default_lsp_servers()`. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record/field.h"
#include "base/record/tree.h"

namespace libdrov::config::sections {

// One language server; every key but `args` is required.
struct ServerConfig {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::vector<std::string> file_extensions;  // without the dot
  std::vector<std::string> root_markers;

  static constexpr auto kRecord = base::record::describe<ServerConfig>(
      "struct ServerConfig", base::record::field("name", &ServerConfig::name),
      base::record::field("command", &ServerConfig::command),
      base::record::field("args", &ServerConfig::args).or_default(),
      base::record::field("file_extensions", &ServerConfig::file_extensions),
      base::record::field("root_markers", &ServerConfig::root_markers));
  friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};

struct LspConfig {
  bool enabled = false;
  std::uint64_t timeout_ms = 180000;
  std::vector<ServerConfig> servers;

  static constexpr auto kRecord = base::record::describe<LspConfig>(
      "struct LspConfig", base::record::field("enabled", &LspConfig::enabled).or_value(false),
      base::record::field("timeout_ms", &LspConfig::timeout_ms).or_value(std::uint64_t{180000}),
      base::record::field("servers", &LspConfig::servers).or_default());
  friend bool operator==(const LspConfig&, const LspConfig&) = default;
};

// The record an absent `lsp` section reads as: off, 180000 ms, rust-analyzer and pyright.
LspConfig default_lsp_servers();

// Readers of the section and of a server list (an array, or an array of tables) from their TOML
// value; `text` is the document, shown in failure texts.
base::Result<LspConfig> lsp_config_from_toml(const base::record::Node& value, std::string_view text);
base::Result<std::vector<ServerConfig>> lsp_servers_from_toml(const base::record::Node& value,
                                                              std::string_view text);

}  // namespace libdrov::config::sections
