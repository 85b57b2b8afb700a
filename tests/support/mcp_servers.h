// MCP servers from npm and from tests/support started for one test: a node process whose HTTP
// servers listen on 127.0.0.1 at a port the system picks (read from its standard error within a
// bound), ended and reaped when the handle goes. Also the child processes of this process as
// `ps` lists them, to show that no server outlives its release.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "base/process/child_process.h"
#include "config/mcp_config.h"

namespace libdrov::test {

std::string mcp_node_modules();                       // the project's node_modules
std::string mcp_support_file(std::string_view name);  // a file of tests/support
// The entry script of an npm MCP server package, such as "server-everything".
std::string mcp_npm_server(std::string_view package);

class NodeHttpServer {
 public:
  // `node --require mcp_listen_preload.cjs {args}`; null when it did not announce a port within
  // 30 s.
  static std::unique_ptr<NodeHttpServer> start(std::vector<std::string> args);
  ~NodeHttpServer();
  NodeHttpServer(const NodeHttpServer&) = delete;
  NodeHttpServer& operator=(const NodeHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path) const;

 private:
  NodeHttpServer() = default;
  std::optional<base::process::ChildProcess> child_;
  std::uint16_t port_ = 0;
  std::jthread drain_;  // after child_: stopped and joined first
};

struct ChildProcess {
  pid_t pid = 0;
  std::string state;  // ps's STAT column; "Z..." for a zombie
  std::string args;
};
// `ps --ppid {this process}`.
std::vector<ChildProcess> child_processes();

// A stdio entry running `node {script} {args}`.
config::McpServerConfig node_stdio_entry(std::string script, std::vector<std::string> args);
// A tagged remote entry of `type` "sse" or "streamableHttp".
config::McpServerConfig remote_entry(std::string_view type, std::string url);

}  // namespace libdrov::test
