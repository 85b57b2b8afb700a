// The transport of a remote MCP server over server-sent events: one GET kept open as the event
// stream (read by a thread of its own into the inbox), the message address announced in an
// "endpoint" event, and each request POSTed there on a thread of its own (so that a stuck POST
// holds no one past its deadline); notifications and answers are POSTed at once, in order. Addresses in logs
// and failure texts are masked. The configured headers go only to the stream's own scheme, host
// and port.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/http/client.h"
#include "llm/tools/mcp/http_exchange.h"
#include "llm/tools/mcp/transport.h"

namespace libdrov::llm::tools::mcp {

inline constexpr std::string_view kNoEndpointText =
    "MCP endpoint not initialized (waiting for 'endpoint' event)";

// Lines of the event stream in, event texts out: "event:" sets the type (trimmed), "data:" lines
// (one blank after the colon dropped) are joined with nothing between them, an empty line ends
// an event that has a type or data. An "endpoint" event gives the endpoint marker and its data.
// Data beyond `max_data_bytes` in one event fails ("server-sent event data longer than {} bytes").
class SseEventReader {
 public:
  explicit SseEventReader(std::size_t max_data_bytes = kMaxBodyBytes) : max_data_bytes_(max_data_bytes) {}
  base::Result<std::optional<std::string>> line(std::string_view line);

 private:
  std::size_t max_data_bytes_;
  std::string type_;
  std::string data_;
};

class SseTransport final : public McpTransport {
 public:
  SseTransport(std::string url, std::map<std::string, std::string> headers);
  ~SseTransport() override;
  SseTransport(const SseTransport&) = delete;
  SseTransport& operator=(const SseTransport&) = delete;

  // Opens the event stream: "Failed to connect to MCP SSE endpoint: {}" (or ": {} - {}" with the
  // status and body of an answer outside 2xx).
  base::Result<void> start(const Wait& wait) override;
  base::Result<void> send(const OutgoingMessage& message, const Wait& wait) override;
  base::Result<std::string> receive(std::uint64_t current_id, const Wait& wait) override;
  void close() override;
  void set_endpoint(std::string endpoint) override;

 private:
  void read_stream(std::stop_token stop);

  std::string url_;
  std::map<std::string, std::string> headers_;
  base::http::Client client_;
  base::http::Client short_client_;  // POSTs without a request id
  std::mutex mutex_;
  std::condition_variable_any connected_;       // with mutex_
  bool connect_done_ = false;                   // guarded by mutex_
  std::optional<base::Error> connect_failure_;  // guarded by mutex_
  std::optional<std::string> endpoint_;         // used under the client's lock only
  bool started_ = false;
  Inbox inbox_;
  PostThreads posts_;
  std::jthread reader_;
};

// Builds the transport and starts it.
base::Result<std::unique_ptr<SseTransport>> build_sse_transport(std::string url,
                                                                std::map<std::string, std::string> headers,
                                                                const Wait& wait);

}  // namespace libdrov::llm::tools::mcp
