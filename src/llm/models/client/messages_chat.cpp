/*
 * Makes one non-streamed call to a Messages endpoint and reshapes the answer into a chat
 * completion. The request is built and logged once, then sent by one of two routes: a direct HTTP
 * post, or the Messages client for moonshot plans whose base URL qualifies. Both routes log the
 * raw answer and end in the same conversion, so callers see one shape whichever was taken.
 * Failures at any step return early as errors, and the stop token is handed down to every wait.
 */
#include "llm/models/client/messages_chat.h"

#include <limits>
#include <string>
#include <utility>

#include "base/json/members.h"
#include "base/json/write.h"
#include "llm/models/client/messages_request.h"
#include "llm/models/client/provider_http.h"
#include "llm/models/http_client.h"
#include "llm/models/provider_logging.h"
#include "messages_client/client.h"

namespace libdrov::llm::models::client {
namespace {

using nlohmann::json;

constexpr std::string_view kChatOperation = "chat";
constexpr std::string_view kErrorPrefix = "Anthropic compatible error";

// Tests against max - b before adding, since the sum itself would wrap: with a at the maximum and
// b = 1, a > max - 1 holds and the maximum is returned.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// claude and minimax post themselves with "stream": false; the moonshot plans send the request
// exactly as built (no `stream`) when they post themselves.
base::Result<json> own_route(ProviderVariant variant, const MessagesProviderClient& record,
                             messages_client::MessagesRequest request, std::optional<bool> stream,
                             std::stop_token stop) {
  auto answer =
      open_checked(*shared_http_client(), messages_http_request(variant, record, std::move(request), stream),
                   variant, kChatOperation, kErrorPrefix, stop);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto body = read_json_answer(*answer, stop);
  if (!body) return std::unexpected(std::move(body.error()));
  // Logged before the error check below, so that an error object sent under a success status
  // reaches the log too.
  log_raw_json_response(variant, *body);
  // The protocol's error object under a success status is a failed call, as the same object is
  // in a stream; read as an answer it would pass for an empty one.
  if (base::json::string_member(*body, "type") == "error") {
    return std::unexpected(
        answer_body_failure(variant, kChatOperation, kErrorPrefix, answer->status(), *body));
  }
  return convert_messages_response(*body);
}

base::Result<json> client_route(ProviderVariant variant, const MessagesProviderClient& record,
                                messages_client::MessagesRequest request, const MessagesClientRoute& route,
                                std::stop_token stop) {
  // The client takes milliseconds, so the 600 s limit is passed as 600000.
  const messages_client::MessagesClient client(
      record.api_key, route.endpoint,
      std::chrono::duration_cast<std::chrono::milliseconds>(kMessagesChatTimeout));
  auto response = messages_client::messages_create(client, std::move(request), stop);
  if (!response) return std::unexpected(response.error().to_error());
  log_messages_response(variant, *response);
  // The typed response is written back to JSON so that this route shares the conversion of the
  // direct post.
  return convert_messages_response(messages_client::serialize_messages_response(*response));
}

bool is_moonshot_plan(ProviderVariant variant) {
  return variant == ProviderVariant::MoonshotCnPlan || variant == ProviderVariant::MoonshotAiPlan;
}

}  // namespace

// Walks the content blocks once, gathering text and calls apart, so their relative order survives
// only in each call's index. Blocks without a string type, and kinds other than text and tool_use,
// are skipped.
json convert_messages_response(const json& body) {
  std::string text;
  json calls = json::array();
  if (const json* content = base::json::member(body, "content"); content != nullptr && content->is_array()) {
    for (std::size_t i = 0; i < content->size(); ++i) {
      const json& block = (*content)[i];
      const json* type = base::json::member(block, "type");
      if (type == nullptr || !type->is_string()) continue;
      const std::string& kind = type->get_ref<const std::string&>();
      if (kind == "text") {
        if (const json* piece = base::json::member(block, "text"); piece != nullptr && piece->is_string()) {
          text += piece->get_ref<const std::string&>();
        }
      } else if (kind == "tool_use") {
        const json* input = base::json::member(block, "input");
        // The index is the block's position, not a running count of calls: for the blocks text,
        // tool_use, tool_use the calls get 1 and 2. Arguments must be a string in this shape, so
        // the input object is written out as JSON text, and a missing input becomes "{}".
        calls.push_back({{"id", base::json::string_or(block, "id")},
                         {"type", "function"},
                         {"function",
                          {{"name", base::json::string_or(block, "name")},
                           {"arguments", input != nullptr ? base::json::write(*input) : std::string("{}")}}},
                         {"index", i}});
      }
    }
  }
  json message = {{"role", "assistant"}, {"content", std::move(text)}};
  // The member is left out when there are no calls, rather than written as an empty array.
  if (!calls.empty()) message["tool_calls"] = std::move(calls);

  const json* stop_reason = base::json::member(body, "stop_reason");
  const std::string finish =
      stop_reason != nullptr && stop_reason->is_string() ? stop_reason->get<std::string>() : "stop";

  const json* usage_member = base::json::member(body, "usage");
  // An empty object stands in for a missing usage, so each count below reads as 0.
  const json usage = usage_member != nullptr ? *usage_member : json::object();
  const std::uint64_t cache_read = base::json::count_or_zero(usage, "cache_read_input_tokens");
  // The cached tokens are added to the input figure and also given alone: input_tokens 100 with
  // cache_read_input_tokens 40 gives 140 and 40. Cache creation is reported separately and not
  // added.
  return {
      {"choices", json::array({{{"message", std::move(message)}, {"finish_reason", finish}}})},
      {"usage",
       {{"input_tokens", saturating_add(base::json::count_or_zero(usage, "input_tokens"), cache_read)},
        {"input_cached_tokens", cache_read},
        {"output_tokens", base::json::count_or_zero(usage, "output_tokens")},
        {"output_thinking_tokens", 0},
        {"cache_creation_input_tokens", base::json::count_or_zero(usage, "cache_creation_input_tokens")}}}};
}

base::Result<json> messages_chat(ProviderVariant variant, const MessagesProviderClient& record,
                                 std::vector<OpenAiMessage> messages, std::optional<std::vector<json>> tools,
                                 std::stop_token stop, const MessagesClientRoute& route) {
  const MessagesVariantRules rules = messages_variant_rules(variant).value_or(MessagesVariantRules{});
  messages_client::MessagesRequest request =
      build_chat_request(record, std::move(messages), std::move(tools), record.system_prompt, rules.style);
  // Has to come before the routes below, which move the request away.
  log_messages_request(variant, kChatOperation, request);
  // The stream argument differs on purpose: false writes "stream": false, while the nullopt of the
  // last return leaves the member out.
  if (!is_moonshot_plan(variant)) return own_route(variant, record, std::move(request), false, stop);
  if (uses_messages_client(variant, record.base_url, route.origin)) {
    return client_route(variant, record, std::move(request), route, stop);
  }
  return own_route(variant, record, std::move(request), std::nullopt, stop);
}

}  // namespace libdrov::llm::models::client
