/*
 * Starts the configured language servers and turns what they publish into reports. A query for one
 * file makes the path absolute, shows the file's text to each matching server in turn and stops at
 * the first that holds findings. The query for everything merges the stored lists of all clients
 * instead. Both end in format_diagnostics, and neither changes the manager itself: documents and
 * published lists live in the clients.
 */
#include "lsp/lsp_manager.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/fs/read_file.h"
#include "base/unicode.h"
#include "logging/logging.h"

namespace libdrov::lsp {

// The dot is sought only after the last slash, so "/a.d/b" has no extension. "/a/b.tar.gz" gives
// "gz", while "/a/.profile" and "/a/b." both give "".
std::string path_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view extension = name.substr(dot + 1);
  if (!base::unicode::is_valid_utf8(extension)) return {};
  return std::string(extension);
}

std::unique_ptr<LspManager> LspManager::start(const config::sections::LspConfig& config,
                                              std::optional<std::string> root, std::stop_token stop) {
  std::map<std::string, std::unique_ptr<LspClient>> clients;
  for (const config::sections::ServerConfig& server : config.servers) {
    if (stop.stop_requested()) break;
    // The timeout is capped while still unsigned, so a huge configured value cannot turn negative
    // in the signed milliseconds.
    ClientOptions options{server.name, server.command, server.args, root,
                          std::chrono::milliseconds(std::min<std::uint64_t>(config.timeout_ms, INT32_MAX))};
    auto client = LspClient::start(std::move(options), stop);
    if (!client) {
      logging::log_warn(kManagerLogTarget, "Failed to start LSP server {}: {}", server.name,
                        client.error().message);
      continue;
    }
    logging::log_info(kManagerLogTarget, "Started LSP server: {}", server.name);
    // Replacing an entry destroys the earlier client, which shuts its server down only after the
    // new one is running. If the later server fails to start, the earlier one stays.
    clients.insert_or_assign(server.name, std::move(*client));
  }
  return std::unique_ptr<LspManager>(new LspManager(config, std::move(clients)));
}

// The match is exact: case counts, and entries are written without the dot, as "rs". An empty
// extension matches only a listed empty string.
bool LspManager::handles(const std::string& server, const std::string& extension) const {
  return std::ranges::any_of(config_.servers, [&](const config::sections::ServerConfig& entry) {
    return entry.name == server &&
           std::ranges::find(entry.file_extensions, extension) != entry.file_extensions.end();
  });
}

std::optional<DiagnosticsReport> LspManager::get_diagnostics(std::string_view path,
                                                             std::stop_token stop) const {
  if (clients_.empty()) return std::nullopt;
  std::string absolute(path);
  if (!absolute.starts_with('/')) {
    std::error_code ignored;
    absolute =
        std::filesystem::absolute(std::filesystem::path(absolute), ignored).lexically_normal().string();
  }
  const std::string extension = path_extension(absolute);
  for (const auto& [name, client] : clients_) {
    if (!handles(name, extension) || !client->initialized()) continue;
    // A file that cannot be read is not shown; what the server published for it still counts.
    // Only a regular file is read: opening a FIFO waits for a writer, and a device may never end.
    const base::Result<std::string> text =
        base::fs::read_utf8_file(absolute, base::fs::kNoSizeLimit, base::fs::FileKinds::RegularOnly);
    // Stays empty when the file could not be read or the sync failed; the stored list is then
    // taken without waiting.
    std::optional<LspClient::Sync> sync;
    if (text) {
      if (auto sent = client->sync_document(absolute, *text)) sync = *sent;
    }
    std::vector<Diagnostic> diagnostics;
    if (sync) {
      // Each server gets the full limit afresh, so two silent servers with a limit of 5000 ms can
      // hold the caller for 10000 ms.
      const auto limit = std::chrono::milliseconds(std::min<std::uint64_t>(config_.timeout_ms, INT32_MAX));
      diagnostics = client->wait_for_diagnostics(absolute, *sync, base::runtime::Wait::within(limit, stop));
    } else {
      diagnostics = client->diagnostics_for(absolute);
    }
    // An empty list passes the question to the next server, so a file without findings ends in
    // nullopt, not in an empty report.
    if (diagnostics.empty()) continue;
    DocumentDiagnostics one;
    one.emplace(absolute, std::move(diagnostics));
    return format_diagnostics(std::move(one));
  }
  return std::nullopt;
}

DiagnosticsReport LspManager::get_all_diagnostics() const {
  DocumentDiagnostics merged;
  for (const auto& [name, client] : clients_) {
    for (auto& [key, list] : client->all_diagnostics()) {
      // Lists for the same file are joined in server name order: 2 findings from one server and 3
      // from the next give 5, with duplicates kept.
      auto& into = merged[key];
      into.insert(into.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    }
  }
  return format_diagnostics(std::move(merged));
}

}  // namespace libdrov::lsp
