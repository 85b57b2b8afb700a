// The MCP server entry functions: adding or replacing and removing an entry of the user file's
// "mcpServers". Each blocks the JavaScript thread for one read and one write of the user file.
#include <string>

#include "config/user_mcp_servers.h"
#include "ffi/module_function.h"

namespace libdrov::ffi {
namespace {

base::Result<void> delete_mcp_server(std::string name) { return config::delete_user_mcp_server(name); }

base::Result<void> upsert_mcp_server(std::string name, std::string entry_json) {
  return config::upsert_user_mcp_server(name, entry_json);
}

constexpr ModuleFunction kFunctions[] = {
    {"deleteMcpServer", "delete_mcp_server", 6, sync_function<delete_mcp_server, Log::Yes>},
    {"upsertMcpServer", "upsert_mcp_server", 9, sync_function<upsert_mcp_server, Log::Yes>},
};
const RegisterFunctions<kFunctions> kExports;

}  // namespace
}  // namespace libdrov::ffi
