// The non-streamed call of the Messages variants and the conversion of its answer into the
// chat-completion shape every caller of ProviderHandle::chat reads. claude and minimax always
// post themselves ("stream": false); the moonshot plans take the Messages client for the public
// origin (with the own route's 600 s limit) and otherwise post the request as built. Waits only
// through the stop token; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "llm/models/client/messages_provider.h"
#include "llm/models/message.h"
#include "llm/models/provider_handle.h"

namespace libdrov::llm::models::client {

// The limit on a whole exchange, as the shared provider HTTP client has it.
inline constexpr std::chrono::seconds kMessagesChatTimeout{600};

// {"choices": [{"message": {"role", "content", "tool_calls"?}, "finish_reason"}], "usage": {...}}
// from any JSON value: texts joined, tool_use blocks as calls indexed by their block's position,
// thinking dropped, "stop" without a string stop_reason, counts that are not unsigned read as 0.
nlohmann::json convert_messages_response(const nlohmann::json& body);

// The whole non-streamed call of a Messages variant, the moonshot plans' own included. Fails with
// the HTTP client's or the Messages client's text, or "Anthropic compatible error {status}: {body}".
base::Result<nlohmann::json> messages_chat(ProviderVariant variant, const MessagesProviderClient& record,
                                           std::vector<OpenAiMessage> messages,
                                           std::optional<std::vector<nlohmann::json>> tools,
                                           std::stop_token stop,
                                           const MessagesClientRoute& route = public_messages_route());

}  // namespace libdrov::llm::models::client
