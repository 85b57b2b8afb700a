#include "llm/models/client/openai_chat.h"

#include <string>
#include <utility>

#include "base/http/body_text.h"
#include "base/http/client.h"
#include "base/http/status.h"
#include "llm/models/client/provider_http.h"

namespace libdrov::llm::models::client {

base::Result<ChatCompletionResponse> send_chat_completion(const OpenAiClient& client,
                                                          const ChatCompletionsRequest& request,
                                                          std::string_view error_label,
                                                          std::stop_token stop) {
  auto stream = client.http().open(client.post_request(request, "application/json"), stop);
  if (!stream) return std::unexpected(std::move(stream.error()));
  const int status = stream->status();
  const bool succeeded = status >= 200 && status <= 299;
  // The status comes before the body: an error answer is read only as far as the part of it
  // that is kept.
  auto answer = stream->read_all(succeeded ? kChatResponseLimit : base::http::kErrorBodyLimit, stop);
  if (!answer) return std::unexpected(std::move(answer.error()));
  const std::string label(error_label);
  if (!succeeded) {
    return base::fail(label + " chat error " + base::http::status_text(status) + ": " +
                      provider_error_message(base::http::decode_body_text(answer->body, answer->headers)));
  }
  if (answer->body_truncated) {
    return base::fail(label + " chat error: response body exceeds " + std::to_string(kChatResponseLimit) +
                      " bytes");
  }
  // A provider that refuses the request may still answer 200, its error in place of the answer:
  // read as a response it would fail for the `choices` it lacks, and the provider's message, which
  // callers act on, would be lost.
  if (auto error = provider_error_in(answer->body)) {
    return base::fail(label + " chat error " + base::http::status_text(answer->status) + ": " + error->first);
  }
  auto response = parse_response(answer->body);
  if (!response)
    return base::fail(label + " chat error: failed to decode response: " + response.error().message);
  return response;
}

}  // namespace libdrov::llm::models::client
