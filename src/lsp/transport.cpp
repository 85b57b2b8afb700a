/*
 * Translates between framed bytes and JSON-RPC messages in both directions. Incoming bytes pass
 * through the decoder to bodies and then to parsed messages; outgoing calls are serialized first
 * and framed last. Only MessageReader keeps state between calls, and the frame builders just
 * return the bytes for the caller to write.
 */
#include "lsp/transport.h"

#include <utility>

namespace libdrov::lsp {

namespace jsonrpc = base::jsonrpc;

namespace {

// Null stands for no params: the member is left out, as for "shutdown" and "exit".
std::optional<nlohmann::json> params_member(const nlohmann::json& params) {
  if (params.is_null()) return std::nullopt;
  return params;
}

}  // namespace

// Appends to `out` without clearing it. A failed result can come with new messages, so a caller
// should look at `out` before giving up on the stream.
base::Result<void> MessageReader::feed(std::string_view bytes, std::vector<IncomingMessage>& out) {
  bodies_.clear();
  const base::Result<void> fed = decoder_.feed(bytes, bodies_);
  // Bodies completed before a framing failure are still messages.
  for (const std::string& body : bodies_) {
    IncomingMessage message = jsonrpc::read_incoming_message(body);
    if (message.kind == IncomingMessage::Kind::Unreadable) {
      // An unreadable body is counted and passed over; it does not make the call fail.
      ++skipped_;
      continue;
    }
    out.push_back(std::move(message));
  }
  bodies_.clear();
  return fed;
}

std::string request_frame(std::uint32_t id, std::string_view method, const nlohmann::json& params) {
  return base::framing::encode(jsonrpc::serialize_jsonrpc_request(
      {.id = nlohmann::json(id), .method = std::string(method), .params = params_member(params)}));
}

// No id is set, which is what marks a JSON-RPC message as a notification that gets no answer.
std::string notification_frame(std::string_view method, const nlohmann::json& params) {
  return base::framing::encode(
      jsonrpc::serialize_jsonrpc_request({.method = std::string(method), .params = params_member(params)}));
}

// The id is JSON, not an integer, because an answer must repeat the request's id, which may be
// text.
std::string result_frame(const nlohmann::json& id, const nlohmann::json& result) {
  return base::framing::encode(jsonrpc::serialize_result_message(id, result));
}

std::string error_frame(const nlohmann::json& id, std::int64_t code, std::string_view message) {
  return base::framing::encode(jsonrpc::serialize_error_message(id, code, message));
}

}  // namespace libdrov::lsp
