// The whole-answer call of the chat-completions protocol: the request POSTed as the stream's is
// (Accept "application/json"), the answer read whole and decoded into the typed response. Fails
// with the HTTP client's text, "{label} chat error {status}: {message}" for a status outside
// 200..299 (the provider's own message), or "{label} chat error: ..." for an answer that is too
// large or does not decode. Any thread; every wait is cancellable through the stop token.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string_view>

#include "base/error.h"
#include "llm/models/client/openai_client.h"
#include "llm/models/client/openai_wire.h"

namespace libdrov::llm::models::client {

// The largest answer body read; a longer one fails rather than being decoded cut.
inline constexpr std::size_t kChatResponseLimit = 64 * 1024 * 1024;

base::Result<ChatCompletionResponse> send_chat_completion(const OpenAiClient& client,
                                                          const ChatCompletionsRequest& request,
                                                          std::string_view error_label, std::stop_token stop);

}  // namespace libdrov::llm::models::client
