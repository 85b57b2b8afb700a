// The two calls of the Gemini handle. Each makes its own API client from the record, turns the
// history and tool definitions into the request (logged as the raw request), and sends it: the
// streamed call hands back the decoded chunks inside the packet-logging wrapper, the whole-answer
// call the chat-completion shape of convert_gemini_response. Failures: those of making the
// client and the tool declarations, "Failed to start Gemini stream" or "Failed to execute Gemini
// chat" with the client's failure as cause. Waits only through the stop token; any thread.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "llm/models/chat_chunk.h"
#include "llm/models/client/gemini_wire.h"
#include "llm/models/message.h"
#include "llm/models/provider_handle.h"

namespace libdrov::llm::models::client {

base::Result<std::unique_ptr<ChatChunkStream>> gemini_stream_chat(
    const GeminiClientSettings& record, std::vector<OpenAiMessage> messages,
    std::optional<std::vector<nlohmann::json>> tools, std::stop_token stop);

base::Result<nlohmann::json> gemini_chat(const GeminiClientSettings& record,
                                         std::vector<OpenAiMessage> messages,
                                         std::optional<std::vector<nlohmann::json>> tools,
                                         std::stop_token stop);

// {"choices": [{"message": {"role", "content", "reasoning_content"?, "tool_calls"?},
// "finish_reason"}], "usage": {...}} from the first candidate: texts and thoughts joined, each
// function call an entry (indexed by position, no id), the finish reason mapped ("stop" without
// one), absent counts 0.
nlohmann::json convert_gemini_response(const GenerateContentResponse& response);

}  // namespace libdrov::llm::models::client
