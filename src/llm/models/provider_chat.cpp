// ProviderHandle::chat: the request packet, the dispatch on the variant's family, and the ending
// that logs the answer or the failure. The chat-completions arm lives here too.
#include <string>
#include <utility>

#include "base/record/writer.h"
#include "llm/models/client/gemini_provider.h"
#include "llm/models/client/messages_chat.h"
#include "llm/models/client/ollama_provider.h"
#include "llm/models/client/openai_chat.h"
#include "llm/models/client/openai_request.h"
#include "llm/models/client/openai_stream_decoder.h"
#include "llm/models/provider_handle.h"
#include "llm/models/provider_logging.h"

namespace libdrov::llm::models {

base::Result<nlohmann::json> ProviderHandle::chat(std::vector<OpenAiMessage> messages,
                                                  std::optional<std::vector<nlohmann::json>> tools,
                                                  std::stop_token stop) const {
  log_chat_request(variant_, "chat", messages, tools);
  base::Result<nlohmann::json> result;
  switch (provider_family(variant_)) {
    case ProviderFamily::Messages:
      result = with_record<MessagesProviderClient>("Messages", [&](const MessagesProviderClient& record) {
        return client::messages_chat(variant_, record, std::move(messages), std::move(tools), stop);
      });
      break;
    case ProviderFamily::Ollama:
      result = with_record<OllamaClient>("Ollama", [&](const OllamaClient& record) {
        return client::ollama_chat(record, std::move(messages), std::move(tools), stop);
      });
      break;
    case ProviderFamily::Gemini:
      result = with_record<GeminiClientSettings>("Gemini", [&](const GeminiClientSettings& record) {
        return client::gemini_chat(record, std::move(messages), std::move(tools), stop);
      });
      break;
    case ProviderFamily::ChatCompletions:
    case ProviderFamily::CodingPlan:
      result = chat_completions_chat(std::move(messages), std::move(tools), stop);
      break;
  }
  if (result) {
    if (packet_log_enabled()) write_packet_log(variant_, "chat", "response", *result);
  } else {
    // Only the failure's own text: its causes stay with the caller.
    log_provider_error(variant_, "chat", result.error().message);
  }
  return result;
}

base::Result<nlohmann::json> ProviderHandle::chat_completions_chat(
    std::vector<OpenAiMessage> messages, std::optional<std::vector<nlohmann::json>> tools,
    std::stop_token stop) const {
  const std::string_view id = provider_id();
  auto [settings, typed, is_reasoner] = chat_completions_parts();
  // Reasoning models of deepseek take no tool definitions, as in a stream.
  if (is_reasoner) tools.reset();
  if (typed == nullptr) return base::fail(std::string(id) + " handle holds no chat-completions client");
  auto request = client::build_chat_request(settings, std::move(messages), std::move(tools), false,
                                            client::chat_request_options(id, is_reasoner));
  if (!request) return std::unexpected(std::move(request.error()));
  log_openai_request(variant_, "chat", *request);
  const std::string label = client::stream_decoder_options(id, is_reasoner).error_label;
  auto response = client::send_chat_completion(*typed, *request, label, stop);
  if (!response) return std::unexpected(std::move(response.error()));
  // The packet shows the typed answer as it came, before the usage figures are added.
  if (packet_log_enabled()) log_openai_response(variant_, "chat", base::record::write_sorted(*response));
  return client::response_to_json(*response);
}

}  // namespace libdrov::llm::models
