/*
 * Turns a chat history into one HTTP POST and reads the answer either as a stream of chunks or as
 * one JSON value. Both public calls go through `send`, which builds the request record, logs it
 * and opens the response; they differ in the `stream` flag and in how they read the body. A
 * failure at any of these steps is handed on as the error of the returned `base::Result`.
 */
#include "llm/models/client/ollama_provider.h"

#include <utility>

#include "base/json/members.h"
#include "base/url/path_join.h"
#include "llm/models/client/ollama_answer.h"
#include "llm/models/client/provider_http.h"
#include "llm/models/http_client.h"
#include "llm/models/provider_logging.h"

namespace libdrov::llm::models::client {
namespace {

constexpr std::string_view kErrorPrefix = "Ollama error";

// Builds, logs and sends the request of one call; the answer once its head is in.
base::Result<base::http::ResponseStream> send(const OllamaClient& record, std::vector<OpenAiMessage> messages,
                                              std::optional<std::vector<nlohmann::json>> tools, bool stream,
                                              std::string_view operation, std::stop_token stop) {
  // The history and the tools are moved into `request`, so the log entry and the HTTP body are
  // made from the same record.
  const OllamaChatRequest request =
      ollama_chat_request(record, std::move(messages), std::move(tools), stream);
  // Logging comes before the connection is opened, so a request that fails to open has still been
  // logged.
  log_ollama_request(operation, request);
  return open_checked(*shared_http_client(), ollama_http_request(record, request), ProviderVariant::Ollama,
                      operation, kErrorPrefix, stop);
}

}  // namespace

base::http::Request ollama_http_request(const OllamaClient& record, const OllamaChatRequest& request) {
  base::http::Request http;
  http.method = "POST";
  http.url = base::url::join_url_path(normalize_base_url(record.base_url), "api/chat");
  http.headers = {{"Content-Type", "application/json"}};
  http.body = serialize_chat_request(request);
  return http;
}

base::Result<std::unique_ptr<ChatChunkStream>> ollama_stream_chat(
    const OllamaClient& record, std::vector<OpenAiMessage> messages,
    std::optional<std::vector<nlohmann::json>> tools, std::stop_token stop) {
  constexpr std::string_view kOperation = "stream_chat";
  auto answer = send(record, std::move(messages), std::move(tools), true, kOperation, stop);
  if (!answer) return std::unexpected(std::move(answer.error()));
  OllamaDecoderOptions options;
  // Whether lines are logged is settled once, when the stream starts.
  if (packet_log_enabled()) {
    // The callback captures nothing, so it can outlive this call along with the decoder.
    options.on_raw_line = [](const nlohmann::json& line) {
      log_raw_json_event(ProviderVariant::Ollama, line);
    };
  }
  return std::make_unique<PacketLoggedStream>(ollama_stream_decoder(std::move(*answer), std::move(options)),
                                              ProviderVariant::Ollama);
}

base::Result<nlohmann::json> ollama_chat(const OllamaClient& record, std::vector<OpenAiMessage> messages,
                                         std::optional<std::vector<nlohmann::json>> tools,
                                         std::stop_token stop) {
  constexpr std::string_view kOperation = "chat";
  auto answer = send(record, std::move(messages), std::move(tools), false, kOperation, stop);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // `answer` is not moved here, because its status is still needed for the failure text below.
  auto body = read_json_answer(*answer, stop);
  if (!body) return std::unexpected(std::move(body.error()));
  // Logged before the error test, so a body that reports an error is logged too.
  log_raw_json_response(ProviderVariant::Ollama, *body);
  // An error report under a success status is a failed call, as the same line ends a stream with
  // a failure; read as an answer it would pass for an empty one.
  if (const nlohmann::json* error = base::json::member(*body, "error");
      error != nullptr && !error->is_null()) {
    // Only an absent or null member passes: {"error": null} is converted as an answer, while
    // {"error": ""} fails here.
    return std::unexpected(
        answer_body_failure(ProviderVariant::Ollama, kOperation, kErrorPrefix, answer->status(), *body));
  }
  return convert_ollama_answer(*body);
}

}  // namespace libdrov::llm::models::client
