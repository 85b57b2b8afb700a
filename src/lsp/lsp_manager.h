// The language servers of one `lsp` configuration, started once and keyed by server name, and the
// questions the tools ask them: the diagnostics of one file (shown to every server that handles
// its extension) and everything stored so far. The manager owns its servers: they are shut down
// when it goes. Thread-safe; the map of servers never changes after start.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "config/sections/lsp.h"
#include "lsp/client.h"
#include "lsp/diagnostics_report.h"

namespace libdrov::lsp {

inline constexpr std::string_view kManagerLogTarget = "libdrov::lsp";

// The extension a server's `file_extensions` is compared with: the text after the last "." of
// the last component when that "." is not its first character and the text is UTF-8; else "".
std::string path_extension(std::string_view path);

class LspManager {
 public:
  // Starts every configured server in order, each within `timeout_ms`; a server that fails is
  // logged and left out, and a later server of the same name replaces an earlier one. Never
  // fails. `stop` abandons the servers not yet started.
  static std::unique_ptr<LspManager> start(const config::sections::LspConfig& config,
                                           std::optional<std::string> root, std::stop_token stop = {});

  // The report of the first server, in name order, that handles the file's extension, has
  // finished its handshake and holds diagnostics for it after being shown its current text
  // (waiting at most `timeout_ms` for the server to publish for that text); none when no server
  // holds any. Only a regular file is shown; a FIFO or a device is never opened. A relative path
  // is taken against the current directory. Never fails.
  std::optional<DiagnosticsReport> get_diagnostics(std::string_view path, std::stop_token stop = {}) const;
  // Everything every server has published, without asking them. Never fails.
  DiagnosticsReport get_all_diagnostics() const;

  // The running servers by name.
  const std::map<std::string, std::unique_ptr<LspClient>>& clients() const { return clients_; }

 private:
  LspManager(config::sections::LspConfig config, std::map<std::string, std::unique_ptr<LspClient>> clients)
      : config_(std::move(config)), clients_(std::move(clients)) {}

  bool handles(const std::string& server, const std::string& extension) const;

  const config::sections::LspConfig config_;
  const std::map<std::string, std::unique_ptr<LspClient>> clients_;
};

}  // namespace libdrov::lsp
