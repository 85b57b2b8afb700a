// The Messages request of one model call: the history recast (messages_history.h), its JSON
// entries read defensively into typed messages, the function-calling tool definitions converted,
// and the record's model, limits and sampling filled in. The caching style marks the system block
// and the last block of the last user entry (when that is text) as ephemeral cache points; the
// plain style sends the system text as it is. `stream` is left for the sender. Pure, never fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/models/client/messages_provider.h"
#include "llm/models/message.h"
#include "llm/models/provider_handle.h"
#include "messages_client/request.h"

namespace libdrov::llm::models::client {

messages_client::MessagesRequest build_chat_request(const MessagesProviderClient& record,
                                                    std::vector<OpenAiMessage> history,
                                                    std::optional<std::vector<nlohmann::json>> tools,
                                                    std::optional<std::string> system_prompt,
                                                    MessagesRequestStyle style);

// A tool definition {"type": "function", "function": {"name": ...}} as a Messages tool; none for
// any other shape.
std::optional<messages_client::MessagesTool> messages_tool_from_definition(const nlohmann::json& definition);

}  // namespace libdrov::llm::models::client
