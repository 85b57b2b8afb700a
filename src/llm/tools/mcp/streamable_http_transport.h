// The transport of a remote MCP server over streamable HTTP: every message is a POST to one
// address, a request on a thread of its own, a notification or an answer at once (so that it
// reaches the server before the next request); the answer body, JSON or an event stream, goes into the
// inbox message by message. The session id comes from the answer to the client's "initialize"
// and goes on every later POST; a POST refused as an unknown session (400 or 404) initialises
// a new session once and is sent again. The session id is never logged in the clear.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/http/client.h"
#include "llm/tools/mcp/http_exchange.h"
#include "llm/tools/mcp/transport.h"

namespace libdrov::llm::tools::mcp {

class StreamableHttpTransport final : public McpTransport {
 public:
  StreamableHttpTransport(std::string url, std::map<std::string, std::string> headers);
  ~StreamableHttpTransport() override;
  StreamableHttpTransport(const StreamableHttpTransport&) = delete;
  StreamableHttpTransport& operator=(const StreamableHttpTransport&) = delete;

  // Connects nothing: the first POST is the client's "initialize".
  base::Result<void> start(const Wait& wait) override;
  base::Result<void> send(const OutgoingMessage& message, const Wait& wait) override;
  // A wait for request `current_id` that runs out or is cancelled gives the request up and stops
  // its POST.
  base::Result<std::string> receive(std::uint64_t current_id, const Wait& wait) override;
  // Sends DELETE for a kept session (its outcome ignored, bounded by 2 s) and stops the POSTs in
  // flight. Destroying the transport without close() sends nothing.
  void close() override;
  void set_endpoint(std::string) override {}

  std::optional<std::string> session_id() const;

 private:
  struct Posted {
    int status = 0;
    std::string body;
    bool sent_session = false;
  };
  void exchange(const base::http::Client& client, const OutgoingMessage& message, bool may_reinitialise,
                std::stop_token stop);
  // One POST; the answer's messages go to `sink` as they are read.
  base::Result<Posted> post(const base::http::Client& client, const std::string& text, bool take_session,
                            std::stop_token stop, const std::function<void(std::string)>& sink);
  bool reinitialise(std::stop_token stop);

  std::string url_;
  std::string display_url_;
  std::map<std::string, std::string> headers_;
  base::http::Client client_;
  base::http::Client short_client_;  // POSTs without a request id
  mutable std::mutex mutex_;
  std::optional<std::string> session_id_;       // guarded by mutex_
  std::optional<std::string> initialize_text_;  // guarded by mutex_: the client's initialize
  bool started_ = false;
  bool closed_ = false;
  Inbox inbox_;
  PostThreads posts_;
};

}  // namespace libdrov::llm::tools::mcp
