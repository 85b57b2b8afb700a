#include "llm/tools/mcp/stdio_transport.h"

#include <array>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "base/process/line_reader.h"
#include "base/process/pipe_io.h"
#include "base/text/redact_secrets.h"
#include "base/text/secret_mask.h"
#include "base/unicode.h"
#include "config/masking.h"
#include "logging/logging.h"

namespace libdrov::llm::tools::mcp {
namespace {

namespace process = base::process;

// A line longer than this from a server is a fault of the server, not a message.
constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

// Logs the server's standard error line by line until its end or a stop. A line above the limit
// or not UTF-8 is dropped and reading goes on: a pipe nobody reads would stall the server at its
// next write there, and a closed one would end it. `secrets` are masked wherever they appear.
void log_server_stderr(const process::OwnedFd& err, const std::vector<std::string>& secrets,
                       std::stop_token stop) {
  std::string line;
  bool too_long = false;
  const auto log_line = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A server may print its settings, a request or an upstream failure there, keys included.
    // The given values go first: a key name that redact_secrets finds may cover only part of one.
    if (!too_long && logging::log_enabled(logging::Level::Info) && base::unicode::is_valid_utf8(line)) {
      logging::log_info(kLogTarget, "[MCP_SERVER_LOG] {}",
                        base::text::redact_secrets(base::text::mask_secret_values(line, secrets)));
    }
    line.clear();
    too_long = false;
  };
  const auto on_bytes = [&](std::string_view bytes) {
    process::park_if_host_exiting();
    for (;;) {
      const auto end = bytes.find('\n');
      const auto piece = bytes.substr(0, end);
      if (!too_long && line.size() + piece.size() > kMaxLineBytes) {
        too_long = true;
        std::string().swap(line);
      }
      if (!too_long) line += piece;
      if (end == std::string_view::npos) return true;
      log_line();
      bytes.remove_prefix(end + 1);
    }
  };
  std::array<char, process::kLineReadChunk> buffer{};
  (void)process::read_until_end(err.get(), buffer, Wait::until_stopped(std::move(stop)), on_bytes);
  process::park_if_host_exiting();
  if (!line.empty()) log_line();
}

}  // namespace

StdioTransport::StdioTransport(std::string command, std::vector<std::string> args,
                               std::map<std::string, std::string> env, std::chrono::milliseconds grace)
    : command_(std::move(command)), args_(std::move(args)), env_(std::move(env)), grace_(grace) {}

StdioTransport::~StdioTransport() { release(); }

base::Result<void> StdioTransport::start(const Wait&) {
  if (child_ || stdout_reader_.joinable()) return base::fail("Transport already started");
  process::ChildRequest request = process::piped_child_request(command_, args_);
  for (const auto& [name, value] : env_) request.set_env.emplace_back(name, value);
  auto child = process::ChildProcess::start(request);
  if (!child) return base::fail("Failed to spawn MCP server: " + child.error().message);
  child_ = std::move(*child);
  stdout_reader_ = std::jthread([this, out = std::move(child_->stdout_pipe())](std::stop_token stop) {
    process::read_lines(out, std::move(stop), kMaxLineBytes, [this](std::optional<std::string> line) {
      if (!line) {
        inbox_.finish(base::Error("Failed to read from MCP Stdio: line too long"));
      } else if (!base::unicode::is_valid_utf8(*line)) {
        inbox_.push_failure(base::Error("Failed to read from MCP Stdio: stream did not contain valid UTF-8"));
      } else {
        inbox_.push(std::move(*line));
      }
      return true;
    });
    inbox_.finish(base::Error(std::string(kStdioEndedText)));
  });
  // The server was given these keys and may well print them, under names no pattern knows.
  std::vector<std::string> secrets;
  for (const auto& [name, value] : env_) {
    if (config::is_sensitive_key(name)) secrets.push_back(value);
  }
  stderr_reader_ =
      std::jthread([err = std::move(child_->stderr_pipe()), secrets = std::move(secrets)](
                       std::stop_token stop) { log_server_stderr(err, secrets, std::move(stop)); });
  return {};
}

base::Result<void> StdioTransport::send(const OutgoingMessage& message, const Wait& wait) {
  if (!child_ || !child_->stdin_pipe().valid()) return base::fail(std::string(kNotStartedText));
  // The rest of a line that a deadline or a stop cut short goes first: the server reads whole
  // lines only, and the abandoned request's late answer is skipped by id.
  const std::size_t earlier = unsent_.size();
  std::string bytes = std::exchange(unsent_, {});
  bytes += message.text;
  bytes += '\n';
  const process::IoResult wrote = process::write_all(child_->stdin_pipe().get(), bytes, wait);
  if (wrote.end == process::IoEnd::TimedOut || wrote.end == process::IoEnd::Cancelled) {
    // A message not begun is dropped with its failed request; one begun is finished next time.
    const std::size_t end = wrote.bytes > earlier ? bytes.size() : earlier;
    unsent_ = bytes.substr(wrote.bytes, end - wrote.bytes);
  }
  switch (wrote.end) {
    case process::IoEnd::Done: return {};
    case process::IoEnd::TimedOut: return base::fail(std::string(kTimedOutText));
    case process::IoEnd::Cancelled: return base::fail(std::string(kCancelledText));
    case process::IoEnd::Failed: return base::fail(std::strerror(wrote.error));
  }
  return {};
}

base::Result<std::string> StdioTransport::receive(std::uint64_t current_id, const Wait& wait) {
  if (!child_ && !stdout_reader_.joinable()) return base::fail(std::string(kNotStartedText));
  return inbox_.pop(current_id, wait);
}

void StdioTransport::close() { release(); }

void StdioTransport::release() {
  if (child_ || stdout_reader_.joinable()) inbox_.finish(base::Error(std::string(kStdioEndedText)));
  if (child_) {
    // The end of its input asks the server to stop; one that does not is ended.
    child_->stdin_pipe().reset();
    if (!child_->wait(Wait::within(grace_))) child_->terminate(grace_);
    child_.reset();
  }
  // Only a process that left the server's group can still hold the output pipes open.
  stdout_reader_.request_stop();
  stderr_reader_.request_stop();
  if (stdout_reader_.joinable()) stdout_reader_.join();
  if (stderr_reader_.joinable()) stderr_reader_.join();
}

}  // namespace libdrov::llm::tools::mcp
