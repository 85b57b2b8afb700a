// The two calls of an Ollama handle: one POST of the Ollama chat request to "{base}/api/chat"
// through the process-wide HTTP client, without authorisation. The streamed call hands back the
// decoded chunks inside the packet-logging wrapper; the whole-answer call returns the
// chat-completion shape of convert_ollama_answer. Both fail with the HTTP client's text or, for a
// status outside 200..299, "Ollama error {status}: {body}" (also written to the packet log).
// Waits only through the stop token; any thread.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/http/message.h"
#include "llm/models/chat_chunk.h"
#include "llm/models/client/ollama_request.h"
#include "llm/models/message.h"
#include "llm/models/provider_handle.h"

namespace libdrov::llm::models::client {

// The POST of `request` to the chat endpoint under the record's base URL.
base::http::Request ollama_http_request(const OllamaClient& record, const OllamaChatRequest& request);

base::Result<std::unique_ptr<ChatChunkStream>> ollama_stream_chat(
    const OllamaClient& record, std::vector<OpenAiMessage> messages,
    std::optional<std::vector<nlohmann::json>> tools, std::stop_token stop);

base::Result<nlohmann::json> ollama_chat(const OllamaClient& record, std::vector<OpenAiMessage> messages,
                                         std::optional<std::vector<nlohmann::json>> tools,
                                         std::stop_token stop);

}  // namespace libdrov::llm::models::client
