/*
 * Builds outgoing JSON-RPC texts by joining serialized parts, and sorts an incoming text into
 * response, server request, server notification or unreadable. Reading parses the text first and
 * walks it a second time with a cursor only when the strict parse fails, to find out whether a
 * repeated key matters. The result starts as unreadable and its kind is set only once the checks
 * for that kind have passed, so an early return reports a refusal. The functions share no state
 * and can be called in any order.
 */
#include "base/jsonrpc/jsonrpc.h"

#include <set>
#include <string>

#include "base/json/cursor.h"
#include "base/json/read.h"
#include "base/json/write.h"

namespace libdrov::base::jsonrpc {
namespace {

// Whether the object at the cursor (a well-formed text) names one of its members twice. Only the
// members of the message and of its `error` count: `params`, `result` and `error.data` are
// generic values, in which a repeated key keeps the later value.
bool repeats_a_member(json::Cursor& cursor, bool look_into_error) {
  // Consumes the opening brace, so the caller must leave the cursor exactly on it.
  cursor.eat();
  std::set<std::string> names;
  for (bool first = true;; first = false) {
    const auto more = cursor.next_key(first);
    if (!more || !*more) break;
    cursor.eat();
    auto name = cursor.parse_string();
    if (!name || !cursor.object_colon()) return false;
    // Decided before the insert below, which moves the name away.
    const bool error_object = look_into_error && *name == "error" && cursor.peek_non_ws() == '{';
    if (!names.insert(std::move(*name)).second) return true;
    // The nested call gets false, so an `error` member inside the error object is skipped as a
    // plain value.
    if (error_object) {
      if (repeats_a_member(cursor, false)) return true;
    } else if (!cursor.skip_value()) {
      return false;
    }
  }
  // Needed after a nested walk: the outer loop goes on from just behind the inner object.
  cursor.eat();  // the closing brace
  return false;
}

// An empty result is ambiguous, so `ok` tells the cases apart: true for null (no error), false for
// a malformed one.
std::optional<JsonRpcError> read_error(const nlohmann::json& value, bool& ok) {
  ok = false;
  if (value.is_null()) {
    ok = true;
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  const auto code = value.find("code");
  const auto message = value.find("message");
  if (code == value.end() || message == value.end() || !message->is_string()) return std::nullopt;
  JsonRpcError error;
  // Tested first because is_number_integer() also holds for unsigned values. 9223372036854775808
  // is one above INT64_MAX and is refused here, while -32601 takes the next branch.
  if (code->is_number_unsigned()) {
    const auto v = code->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    error.code = static_cast<std::int64_t>(v);
  } else if (code->is_number_integer()) {
    error.code = code->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  error.message = message->get<std::string>();
  // An explicit null is kept as a present JSON null, unlike a missing `data`.
  if (const auto data = value.find("data"); data != value.end()) error.data = *data;
  ok = true;
  return error;
}

}  // namespace

std::string serialize_jsonrpc_request(const JsonRpcRequest& request) {
  // Joined by hand because a default nlohmann::json object sorts its keys, which would put id
  // before jsonrpc.
  std::string out = "{\"jsonrpc\":";
  out += json::write(nlohmann::json(request.jsonrpc));
  if (request.id) {
    out += ",\"id\":";
    out += json::write(*request.id);
  }
  out += ",\"method\":";
  out += json::write(nlohmann::json(request.method));
  if (request.params) {
    out += ",\"params\":";
    out += json::write(*request.params);
  }
  out += '}';
  return out;
}

IncomingMessage read_incoming_message(std::string_view text) {
  IncomingMessage out;
  // Nearly every message repeats no key anywhere and is read once; one that does is read again
  // with the later key winning, and refused only when the repeat is in its own members.
  auto parsed = json::parse(text, {.duplicate_keys = json::DuplicateKeys::Fail});
  if (!parsed) {
    parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return out;
    // {"id":1,"id":2} is refused here; a key repeated only inside `params` passes.
    if (json::Cursor cursor(text); cursor.peek_non_ws() == '{' && repeats_a_member(cursor, true)) return out;
  }
  if (!parsed->is_object()) return out;
  const nlohmann::json& value = *parsed;
  const auto jsonrpc = value.find("jsonrpc");
  if (jsonrpc == value.end() || !jsonrpc->is_string()) return out;
  const auto id = value.find("id");
  // A null `method` is no method: the text is an answer.
  if (const auto method = value.find("method"); method != value.end() && !method->is_null()) {
    if (!method->is_string()) return out;
    const bool notification = id == value.end() || id->is_null();
    out.kind =
        notification ? IncomingMessage::Kind::ServerNotification : IncomingMessage::Kind::ServerRequest;
    if (!notification) out.request.id = *id;
    out.request.method = method->get<std::string>();
    if (const auto params = value.find("params"); params != value.end()) out.request.params = *params;
    return out;
  }
  JsonRpcResponse response;
  response.jsonrpc = jsonrpc->get<std::string>();
  // A null id is stored as a present null, which id_matches() never accepts.
  if (id != value.end()) response.id = *id;
  if (const auto result = value.find("result"); result != value.end() && !result->is_null()) {
    response.result = *result;
  }
  if (const auto error = value.find("error"); error != value.end()) {
    bool ok = false;
    response.error = read_error(*error, ok);
    if (!ok) return out;
  }
  out.kind = IncomingMessage::Kind::Response;
  out.response = std::move(response);
  return out;
}

bool id_matches(const std::optional<nlohmann::json>& id, std::uint64_t expected) {
  if (!id) return false;
  if (id->is_number_unsigned()) return id->get<std::uint64_t>() == expected;
  if (id->is_number_integer()) {
    const auto v = id->get<std::int64_t>();
    // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
    return v >= 0 && static_cast<std::uint64_t>(v) == expected;
  }
  return false;
}

std::string serialize_result_message(const nlohmann::json& id, const nlohmann::json& result) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + json::write(id) + ",\"result\":" + json::write(result) + "}";
}

std::string serialize_error_message(const nlohmann::json& id, std::int64_t code, std::string_view message) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + json::write(id) + ",\"error\":{\"code\":" + std::to_string(code) +
         ",\"message\":" + json::write(nlohmann::json(std::string(message))) + "}}";
}

}  // namespace libdrov::base::jsonrpc
