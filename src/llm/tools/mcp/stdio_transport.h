// The transport of an MCP server run as a child process: one JSON text per line on its standard
// input, answers line by line from its standard output (read by a thread of its own into the
// inbox), standard error logged line by line as "[MCP_SERVER_LOG] {}", with the values of `env`
// entries whose names are sensitive and the keys redact_secrets finds masked. The child runs in its
// own process group (base/process/child_process.h) with no descriptor of ours but the three pipes.
// Destroying the transport (or close()) closes the child's input and gives it a grace period to
// end; then its group gets TERM, another grace period and KILL, and it is reaped; the reader
// threads are stopped and joined.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "base/process/child_process.h"
#include "llm/tools/mcp/transport.h"

namespace libdrov::llm::tools::mcp {

inline constexpr std::string_view kStdioEndedText = "MCP Stdio stream ended";

class StdioTransport final : public McpTransport {
 public:
  StdioTransport(std::string command, std::vector<std::string> args, std::map<std::string, std::string> env,
                 std::chrono::milliseconds grace = std::chrono::milliseconds{2000});
  ~StdioTransport() override;
  StdioTransport(const StdioTransport&) = delete;
  StdioTransport& operator=(const StdioTransport&) = delete;

  // "Failed to spawn MCP server: {}" when the program cannot be started.
  base::Result<void> start(const Wait& wait) override;
  // Writes the message as one line. A line that the wait cuts short is finished before the next
  // message is written.
  base::Result<void> send(const OutgoingMessage& message, const Wait& wait) override;
  // "MCP Stdio stream ended" once the output has ended; "Failed to read from MCP Stdio: {}" for
  // a line that is not UTF-8.
  base::Result<std::string> receive(std::uint64_t current_id, const Wait& wait) override;
  void close() override;
  void set_endpoint(std::string) override {}

  // The child's process id, -1 before start and after it was reaped.
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  // The lines (and failures) read from the server and not yet received, and whether the reader
  // waits for room to queue the next one.
  std::size_t queued() { return inbox_.size(); }
  bool reader_waits() { return inbox_.waiting_pushers() > 0; }

 private:
  void release();

  std::string command_;
  std::vector<std::string> args_;
  std::map<std::string, std::string> env_;
  std::chrono::milliseconds grace_;
  std::optional<base::process::ChildProcess> child_;  // its standard input is our stdin_pipe()
  // The rest of the last line written, when a deadline or a stop cut it short. Only send touches
  // it, and the client sends one message at a time.
  std::string unsent_;
  Inbox inbox_;
  std::jthread stdout_reader_;
  std::jthread stderr_reader_;
};

}  // namespace libdrov::llm::tools::mcp
