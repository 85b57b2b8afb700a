/*
 * Runs JSON-RPC exchanges with one MCP server over a transport that carries plain message texts.
 * Each exchange takes the busy flag, sends, and where an answer is due reads until it arrives,
 * dealing with endpoint announcements, server requests and stale answers on the way. The flag is
 * released on every exit, so a failed exchange leaves the client usable by the next caller.
 */
#include "llm/tools/mcp/mcp_tool_client.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/unicode.h"
#include "base/url/percent_encoding.h"
#include "llm/tools/mcp/mcp_url.h"
#include "llm/tools/path_policy.h"

namespace libdrov::llm::tools::mcp {
namespace {

// Only the two wait outcomes, matched by their exact text, gain the method name; transport errors
// pass through unchanged.
base::Error wait_failure(const base::Error& failure, std::string_view method) {
  if (failure.message == kTimedOutText || failure.message == kCancelledText) {
    return base::Error(fmt::format("{}: {}", failure.message, method));
  }
  return failure;
}

}  // namespace

nlohmann::json roots_list_result(const std::filesystem::path& root) {
  nlohmann::json entry = {{"uri", base::url::file_uri(path_text(root))},
                          {"name", path_text(root.filename())}};
  return nlohmann::json{{"roots", nlohmann::json::array({entry})}};
}

// Holds the client's lock for one exchange.
class McpClient::Hold {
 public:
  // Takes over a busy flag that lock() has already set. Build it only after lock() succeeded,
  // because the destructor clears the flag unconditionally and would otherwise end another
  // caller's exchange.
  explicit Hold(McpClient& client) : client_(client) {}
  ~Hold() { client_.unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  McpClient& client_;
};

McpClient::McpClient(std::unique_ptr<McpTransport> transport, std::filesystem::path workspace_root)
    : transport_(std::move(transport)), workspace_root_(std::move(workspace_root)) {}

base::Result<void> McpClient::lock(const Wait& wait) {
  // The mutex guards only the flag and the counter and is not kept during the exchange, so
  // last_request_id() need not wait for a slow server.
  std::unique_lock lock(mutex_);
  if (!wait_bounded(released_, lock, wait, [&] { return !busy_; })) {
    return base::fail(wait.stop.stop_requested() ? std::string(kCancelledText) : std::string(kTimedOutText));
  }
  busy_ = true;
  return {};
}

void McpClient::unlock() {
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
  // Notified after the mutex is released, so a woken waiter does not block on it at once.
  released_.notify_all();
}

std::uint64_t McpClient::last_request_id() const {
  std::lock_guard lock(mutex_);
  return last_id_;
}

// The outcome of sending the reply is dropped: a failed reply does not by itself end the request
// that is being waited for.
void McpClient::answer_server_request(const ServerRequest& request, const Wait& wait) {
  std::string text;
  if (request.method == "roots/list") {
    std::filesystem::path root = workspace_root_;
    if (root.empty()) {
      std::error_code ec;
      root = std::filesystem::current_path(ec);
    }
    text = serialize_result_message(request.id, roots_list_result(root));
  } else {
    text = serialize_error_message(request.id, base::jsonrpc::kMethodNotFound, "Method not found");
  }
  (void)transport_->send(OutgoingMessage{std::move(text), 0, ""}, wait);
}

base::Result<nlohmann::json> McpClient::request(std::string_view method, std::optional<nlohmann::json> params,
                                                const Wait& wait) {
  if (auto locked = lock(wait); !locked) return std::unexpected(wait_failure(locked.error(), method));
  Hold hold(*this);
  std::uint64_t id = 0;
  {
    std::lock_guard guard(mutex_);
    // Incremented before use, so the first id is 1 and 0 remains for messages that expect no
    // answer. A failed send still uses up its id.
    id = ++last_id_;
  }
  JsonRpcRequest request{
      .id = nlohmann::json(id), .method = std::string(method), .params = std::move(params)};
  if (auto sent = transport_->send(
          OutgoingMessage{serialize_jsonrpc_request(request), id, std::string(method)}, wait);
      !sent) {
    return std::unexpected(wait_failure(sent.error(), method));
  }
  for (;;) {
    auto text = transport_->receive(id, wait);
    if (!text) return std::unexpected(wait_failure(text.error(), method));
    // The server may announce its address in the middle of an exchange; it is stored and reading
    // goes on, since this is not the answer.
    if (text->starts_with(kEndpointMarker)) {
      transport_->set_endpoint(
          std::string(base::unicode::trim(std::string_view(*text).substr(kEndpointMarker.size()))));
      continue;
    }
    IncomingMessage message = read_incoming_message(*text);
    switch (message.kind) {
      case IncomingMessage::Kind::Unreadable:
      case IncomingMessage::Kind::ServerNotification: continue;
      case IncomingMessage::Kind::ServerRequest: answer_server_request(message.request, wait); continue;
      case IncomingMessage::Kind::Response: break;
    }
    // If request 3 timed out and its answer arrives while request 4 waits, it is passed over here.
    if (!id_matches(message.response.id, id)) continue;
    // Checked before the result, so an answer carrying both counts as a failure.
    if (message.response.error) {
      return base::fail(
          fmt::format("MCP Error {}: {}", message.response.error->code, message.response.error->message));
    }
    return message.response.result.value_or(nlohmann::json());
  }
}

base::Result<void> McpClient::notify(std::optional<nlohmann::json> params, const Wait& wait) {
  if (auto locked = lock(wait); !locked)
    return std::unexpected(wait_failure(locked.error(), "notifications/initialized"));
  Hold hold(*this);
  JsonRpcRequest request{.method = "notifications/initialized", .params = std::move(params)};
  return transport_->send(OutgoingMessage{serialize_jsonrpc_request(request), 0, request.method}, wait);
}

base::Result<void> McpClient::wait_for_endpoint(const Wait& wait) {
  if (auto locked = lock(wait); !locked) return std::unexpected(wait_failure(locked.error(), "endpoint"));
  Hold hold(*this);
  for (;;) {
    // Id 0, as no request is outstanding while the address is awaited.
    auto text = transport_->receive(0, wait);
    if (!text) return std::unexpected(wait_failure(text.error(), "endpoint"));
    if (text->starts_with(kEndpointMarker)) {
      transport_->set_endpoint(
          std::string(base::unicode::trim(std::string_view(*text).substr(kEndpointMarker.size()))));
      return {};
    }
  }
}

}  // namespace libdrov::llm::tools::mcp
