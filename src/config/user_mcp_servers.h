// Adding, replacing and removing MCP server entries in the map "mcpServers" of the user file
// (user_file.h), which the configuration loader reads on every later request. Blocks for one read
// and one write of the file, and while another edit holds the file's lock (user_file.h); a failure
// leaves the file as it was.
#pragma once

#include <string_view>

#include "base/error.h"

namespace libdrov::config {

// Stores the entry read from `entry_json` (one McpServerConfig, every field of its form written)
// under the trimmed name; a blank name does nothing. An old file's "mcp_servers" moves to
// "mcpServers" when only it exists. Fails with "Failed to parse mcp server config JSON: {}", with
// "Failed to parse user config: `mcpServers` is not an object" when the map is given in another
// form (the file is left as it is), or with the user file's texts.
base::Result<void> upsert_user_mcp_server(std::string_view name, std::string_view entry_json);

// Removes the trimmed name from "mcpServers" and "mcp_servers" and rewrites the file (also when
// nothing was removed); a blank name or a missing file does nothing.
base::Result<void> delete_user_mcp_server(std::string_view name);

}  // namespace libdrov::config
