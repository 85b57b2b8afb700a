#include "config/user_mcp_servers.h"

#include <string>

#include "base/unicode.h"
#include "config/mcp_config.h"
#include "config/user_file.h"

namespace libdrov::config {

base::Result<void> upsert_user_mcp_server(std::string_view name, std::string_view entry_json) {
  const std::string key(base::unicode::trim(name));
  if (key.empty()) return {};
  auto entry = deserialize_mcp_server_config_json(entry_json);
  if (!entry) return base::fail("Failed to parse mcp server config JSON: " + entry.error().chain());
  const auto lock = lock_user_file_to_create();
  if (!lock) return std::unexpected(lock.error());
  auto read = read_user_file_root_to_rewrite();
  if (!read) return std::unexpected(std::move(read.error()));
  nlohmann::json root = read->value_or(nlohmann::json::object());
  if (!root.contains("mcpServers") && root.contains("mcp_servers")) {
    root["mcpServers"] = std::move(root["mcp_servers"]);
    root.erase("mcp_servers");
  }
  nlohmann::json& servers = root["mcpServers"];
  // A map given in another form is not one loading reads; replacing it would lose what it holds.
  if (!servers.is_object() && !servers.is_null()) {
    return base::fail("Failed to parse user config: `mcpServers` is not an object");
  }
  if (servers.is_null()) servers = nlohmann::json::object();
  servers[key] = mcp_server_config_json_value(*entry);
  return write_user_file_root(root);
}

base::Result<void> delete_user_mcp_server(std::string_view name) {
  const std::string key(base::unicode::trim(name));
  if (key.empty()) return {};
  const auto lock = lock_existing_user_file();
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return {};
  auto read = read_user_file_root_to_rewrite();
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return {};
  nlohmann::json root = std::move(**read);
  for (const char* member : {"mcpServers", "mcp_servers"}) {
    if (auto it = root.find(member); it != root.end() && it->is_object()) it->erase(key);
  }
  return write_user_file_root(root);
}

}  // namespace libdrov::config
