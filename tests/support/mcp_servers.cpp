/*
 * Starts Node HTTP servers for MCP tests, builds configuration entries for stdio and remote
 * servers, and lists this process's children. NodeHttpServer::start learns the port from a line
 * the child prints on standard error, then leaves a thread reading that pipe for as long as the
 * server object lives or until the pipe ends.
 */
#include "support/mcp_servers.h"

#include <array>
#include <chrono>
#include <cstdio>

#include <unistd.h>

#include "base/process/pipe_io.h"

namespace libdrov::test {
namespace {

constexpr std::string_view kListening = "MCP_TEST_LISTENING ";

}  // namespace

std::string mcp_node_modules() { return std::string(DROVANE_SOURCE_DIR) + "/node_modules"; }

std::string mcp_support_file(std::string_view name) {
  return std::string(DROVANE_SOURCE_DIR) + "/tests/support/" + std::string(name);
}

std::string mcp_npm_server(std::string_view package) {
  return mcp_node_modules() + "/@modelcontextprotocol/" + std::string(package) + "/dist/index.js";
}

// Gives nullptr when the child cannot be started, or when its standard error ends, fails or passes
// the 30-second limit before the port is known.
std::unique_ptr<NodeHttpServer> NodeHttpServer::start(std::vector<std::string> args) {
  base::process::ChildRequest request;
  request.argv = {"node", "--require", mcp_support_file("mcp_listen_preload.cjs")};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.stderr_stream = base::process::Stdio::pipe();
  request.set_env = {{"PORT", "0"}};
  auto child = base::process::ChildProcess::start(request);
  if (!child) return nullptr;
  std::unique_ptr<NodeHttpServer> server(new NodeHttpServer());
  // From here an early return destroys `server`, whose destructor terminates the child, so a
  // failed start leaves no process running.
  server->child_ = std::move(*child);
  const int err = server->child_->stderr_pipe().get();
  const auto wait = base::runtime::Wait::within(std::chrono::seconds(30));
  const base::process::StopWaker waker(wait.stop);
  std::string seen;
  std::array<char, 4096> buffer{};
  while (server->port_ == 0) {
    const auto got = base::process::read_some(err, buffer, wait, waker);
    if (got.end != base::process::IoEnd::Done || got.bytes == 0) return nullptr;
    // Output is gathered across reads because the marker may arrive in two pieces.
    seen.append(buffer.data(), got.bytes);
    if (const auto at = seen.find(kListening); at != std::string::npos) {
      const auto end = seen.find('\n', at);
      // Without the line's end the number may be cut short, such as "43" of "43127", so more is
      // read first.
      if (end == std::string::npos) continue;
      server->port_ = static_cast<std::uint16_t>(std::stoi(seen.substr(at + kListening.size(), end)));
    }
  }
  // The server keeps writing to standard error; the pipe is read to its end so it never fills.
  server->drain_ = std::jthread([fd = std::move(server->child_->stderr_pipe())](std::stop_token stop) {
    // The closure owns the pipe moved out of child_; what it reads is thrown away.
    std::array<char, 4096> chunk{};
    (void)base::process::read_until_end(fd.get(), chunk, base::runtime::Wait::until_stopped(stop),
                                        [](std::string_view) { return true; });
  });
  return server;
}

// This body runs before the members are destroyed, so the child is terminated before the drain
// thread is stopped and joined.
NodeHttpServer::~NodeHttpServer() {
  if (child_) child_->terminate(std::chrono::milliseconds::zero());
}

std::string NodeHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Lists direct children only, not their descendants. An exited child that has not been waited for
// still appears, with a state beginning with Z.
std::vector<ChildProcess> child_processes() {
  std::vector<ChildProcess> out;
  // The "=" after each column name suppresses the heading line.
  const std::string command = "ps --ppid " + std::to_string(::getpid()) + " -o pid=,stat=,args=";
  FILE* ps = ::popen(command.c_str(), "r");
  if (ps == nullptr) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, ps) != nullptr) {
    ChildProcess child;
    char state[16] = {};
    int consumed = 0;
    // %n is not counted in sscanf's result, so 2 means both fields were read. The space before it
    // skips the padding, so `consumed` is the offset where the arguments begin.
    if (std::sscanf(line, "%d %15s %n", &child.pid, state, &consumed) < 2) continue;
    child.state = state;
    child.args = std::string(line + consumed);
    while (!child.args.empty() && (child.args.back() == '\n' || child.args.back() == ' '))
      child.args.pop_back();
    // The shell popen started to run ps is a child too.
    if (child.args.starts_with("sh -c ps") || child.args.starts_with("ps ")) continue;
    out.push_back(std::move(child));
  }
  ::pclose(ps);
  return out;
}

config::McpServerConfig node_stdio_entry(std::string script, std::vector<std::string> args) {
  config::McpStdio entry;
  entry.command = "node";
  entry.args.push_back(std::move(script));
  entry.args.insert(entry.args.end(), args.begin(), args.end());
  return config::McpServerConfig{entry};
}

// Only "sse" selects the SSE form; any other type gives streamable HTTP.
config::McpServerConfig remote_entry(std::string_view type, std::string url) {
  if (type == "sse") {
    config::McpExplicitSse sse;
    sse.mcp_url = std::move(url);
    return config::McpServerConfig{config::McpServerConfigExplicit{sse}};
  }
  config::McpExplicitStreamableHttp http;
  http.mcp_url = std::move(url);
  return config::McpServerConfig{config::McpServerConfigExplicit{http}};
}

}  // namespace libdrov::test
