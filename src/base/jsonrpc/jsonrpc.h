// The JSON-RPC 2.0 messages the MCP and language-server clients write and read: requests and
// notifications out, answers to the server's own requests out, and the classification of every
// incoming text. Pure functions over values; never throw, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace libdrov::base::jsonrpc {

// The error code of an answer to a request whose method the receiver does not serve.
inline constexpr std::int64_t kMethodNotFound = -32601;

struct JsonRpcRequest {
  std::string jsonrpc = "2.0";
  std::optional<nlohmann::json> id;  // absent on a notification
  std::string method;
  std::optional<nlohmann::json> params;
  friend bool operator==(const JsonRpcRequest&, const JsonRpcRequest&) = default;
};

struct JsonRpcError {
  std::int64_t code = 0;
  std::string message;
  std::optional<nlohmann::json> data;
  friend bool operator==(const JsonRpcError&, const JsonRpcError&) = default;
};

struct JsonRpcResponse {
  std::string jsonrpc;
  std::optional<nlohmann::json> id;
  std::optional<nlohmann::json> result;  // JSON null counts as absent
  std::optional<JsonRpcError> error;     // JSON null counts as absent
  friend bool operator==(const JsonRpcResponse&, const JsonRpcResponse&) = default;
};

// Compact JSON with the members in the order jsonrpc, id, method, params; absent ones left out.
std::string serialize_jsonrpc_request(const JsonRpcRequest& request);

// A request the server sends to the client (it has `method` and `id`), or its notification
// (`id` null).
struct ServerRequest {
  nlohmann::json id;
  std::string method;
  nlohmann::json params;  // null when absent
  friend bool operator==(const ServerRequest&, const ServerRequest&) = default;
};

// One incoming text, classified. A text with a `method` member is never a response: it is the
// server's request (with an id) or its notification (without).
struct IncomingMessage {
  enum class Kind { Unreadable, Response, ServerRequest, ServerNotification };
  Kind kind = Kind::Unreadable;
  JsonRpcResponse response;  // Kind::Response
  ServerRequest request;     // Kind::ServerRequest and Kind::ServerNotification
};

// A response must be an object with a text `jsonrpc`, no repeated member (of its own or of its
// `error`) and an `error` that is null or an object with an integer `code` and a text `message`.
IncomingMessage read_incoming_message(std::string_view text);

// Whether `id` is the non-negative JSON integer `expected` (a text, float or negative never is).
bool id_matches(const std::optional<nlohmann::json>& id, std::uint64_t expected);

// {"jsonrpc":"2.0","id":...,"result":...} and {"jsonrpc":"2.0","id":...,"error":{"code","message"}}.
std::string serialize_result_message(const nlohmann::json& id, const nlohmann::json& result);
std::string serialize_error_message(const nlohmann::json& id, std::int64_t code, std::string_view message);

}  // namespace libdrov::base::jsonrpc
