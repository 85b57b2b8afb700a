/*
 * Builds the record for an absent section and reads written ones, whole or as a bare server list,
 * through read_toml_node.
 */
#include "config/sections/lsp.h"

#include "base/record/read.h"

namespace libdrov::config::sections {

LspConfig default_lsp_servers() {
  LspConfig out;
  // Fills ServerConfig by position: name, command, args, file_extensions, root_markers. The empty
  // braces give rust-analyzer no arguments, while pyright-langserver gets --stdio.
  out.servers = {
      ServerConfig{"rust-analyzer", "rust-analyzer", {}, {"rs"}, {"Cargo.toml"}},
      ServerConfig{"pyright",
                   "pyright-langserver",
                   {"--stdio"},
                   {"py"},
                   {"pyproject.toml", "setup.py", "requirements.txt"}},
  };
  return out;
}

base::Result<LspConfig> lsp_config_from_toml(const base::record::Node& value, std::string_view text) {
  return base::record::read_toml_node<LspConfig>(value, text);
}

base::Result<std::vector<ServerConfig>> lsp_servers_from_toml(const base::record::Node& value,
                                                              std::string_view text) {
  return base::record::read_toml_node<std::vector<ServerConfig>>(value, text);
}

}  // namespace libdrov::config::sections
