#include "llm/models/client/messages_provider.h"

#include <algorithm>
#include <utility>

#include "base/unicode.h"
#include "base/url/path_join.h"
#include "llm/models/client/messages_request.h"
#include "llm/models/client/messages_stream.h"
#include "llm/models/client/provider_http.h"
#include "llm/models/http_client.h"
#include "llm/models/provider_logging.h"
#include "messages_client/client.h"

namespace libdrov::llm::models::client {
namespace {

constexpr std::string_view kStreamOperation = "stream_chat";

MessagesVariantRules key_and_cache() {
  return {MessagesAuth::ApiKey, true, MessagesRequestStyle::Caching, true};
}
MessagesVariantRules bearer_plain() {
  return {MessagesAuth::Bearer, false, MessagesRequestStyle::Plain, false};
}

}  // namespace

std::optional<MessagesVariantRules> messages_variant_rules(ProviderVariant variant) {
  switch (variant) {
    case ProviderVariant::Claude:
    case ProviderVariant::MoonshotCnPlan:
    case ProviderVariant::MoonshotAiPlan: return key_and_cache();
    case ProviderVariant::MinimaxCn:
    case ProviderVariant::MinimaxCnPlan:
    case ProviderVariant::MinimaxGlobal:
    case ProviderVariant::MinimaxGlobalPlan: return bearer_plain();
    case ProviderVariant::Gemini:
    case ProviderVariant::OpenAi:
    case ProviderVariant::Deepseek:
    case ProviderVariant::MoonshotCn:
    case ProviderVariant::MoonshotAi:
    case ProviderVariant::AlibabaCloudCn:
    case ProviderVariant::AlibabaCloudCodingPlan:
    case ProviderVariant::AlibabaCloudSg:
    case ProviderVariant::AlibabaCloudUs:
    case ProviderVariant::BigmodelCn:
    case ProviderVariant::BigmodelCnPlan:
    case ProviderVariant::Siliconflow:
    case ProviderVariant::Ollama:
    case ProviderVariant::Xai:
    case ProviderVariant::ZAi:
    case ProviderVariant::ZAiPlan:
    case ProviderVariant::OpenAiCompatible:
    case ProviderVariant::Openrouter: return std::nullopt;
  }
  return std::nullopt;
}

MessagesClientRoute public_messages_route() {
  return {messages_client::messages_origin(), messages_client::messages_endpoint()};
}

MessagesProviderClient minimax_client_new(std::string base_url, std::string api_key, std::string model,
                                          std::string modalities_input, std::string modalities_output,
                                          std::optional<std::string> system_prompt, std::uint64_t max_tokens,
                                          const catalogue::SamplingSettings& sampling) {
  std::string url(without_trailing_slashes(base::unicode::trim(base_url)));
  // The path is what is looked at and changed; a query after it stays last.
  const std::size_t path_end = std::min(url.find_first_of("?#"), url.size());
  const std::string_view path = without_trailing_slashes(std::string_view(url).substr(0, path_end));
  if (path.find("/anthropic") == std::string_view::npos &&
      (url.find(kMinimaxChinaHost) != std::string::npos ||
       url.find(kMinimaxGlobalHost) != std::string::npos)) {
    const std::size_t kept = path.ends_with("/v1") ? path.size() - 3 : path.size();
    url = base::url::join_url_path(url.substr(0, kept) + url.substr(path_end), "anthropic");
  }
  return {std::move(url),
          std::move(api_key),
          std::move(model),
          std::move(modalities_input),
          std::move(modalities_output),
          std::move(system_prompt),
          sampling,
          max_tokens};
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

std::string messages_endpoint_url(std::string_view base) {
  // Only the path is looked at; a query after it stays after the endpoint's path.
  const std::string_view path = without_trailing_slashes(base.substr(0, base.find_first_of("?#")));
  if (path.size() > 11 && path.ends_with("/v1/messages")) return base::url::join_url_path(base, "");
  return base::url::join_url_path(base, path.ends_with("/v1") ? "messages" : "v1/messages");
}

bool uses_messages_client(ProviderVariant variant, std::string_view base_url, std::string_view route_origin) {
  const auto rules = messages_variant_rules(variant);
  return rules && rules->client_route && without_trailing_slashes(base_url) == route_origin;
}

base::http::Request messages_http_request(ProviderVariant variant, const MessagesProviderClient& record,
                                          messages_client::MessagesRequest request,
                                          std::optional<bool> stream) {
  const MessagesVariantRules rules = messages_variant_rules(variant).value_or(bearer_plain());
  request.stream = stream;
  base::http::Request http;
  http.method = "POST";
  http.url = messages_endpoint_url(without_trailing_slashes(record.base_url));
  http.headers = {{"content-type", "application/json"},
                  {"anthropic-version", std::string(kMessagesApiVersion)}};
  switch (rules.auth) {
    case MessagesAuth::ApiKey: http.headers.push_back({"x-api-key", record.api_key}); break;
    case MessagesAuth::Bearer: http.headers.push_back({"Authorization", "Bearer " + record.api_key}); break;
  }
  if (rules.prompt_caching_beta) http.headers.push_back({"anthropic-beta", std::string(kPromptCachingBeta)});
  messages_client::serialize_messages_request(request, http.body);
  return http;
}

base::Result<std::unique_ptr<ChatChunkStream>> messages_stream_chat(
    ProviderVariant variant, const MessagesProviderClient& record, std::vector<OpenAiMessage> messages,
    std::optional<std::vector<nlohmann::json>> tools, std::stop_token stop,
    const MessagesClientRoute& route) {
  const MessagesVariantRules rules = messages_variant_rules(variant).value_or(bearer_plain());
  messages_client::MessagesRequest request =
      build_chat_request(record, std::move(messages), std::move(tools), record.system_prompt, rules.style);
  log_messages_request(variant, kStreamOperation, request);

  std::unique_ptr<MessagesEventSource> source;
  if (uses_messages_client(variant, record.base_url, route.origin)) {
    const messages_client::MessagesClient messages_client(record.api_key, route.endpoint);
    auto started = messages_client::messages_create_stream(messages_client, std::move(request), stop);
    if (!started) return std::unexpected(started.error().to_error());
    source = messages_client_source(std::move(*started));
  } else {
    auto answer =
        open_checked(*shared_http_client(), messages_http_request(variant, record, std::move(request), true),
                     variant, kStreamOperation, "Anthropic compatible stream error", stop);
    if (!answer) return std::unexpected(std::move(answer.error()));
    source = messages_response_stream(variant, std::move(*answer));
  }
  return std::make_unique<PacketLoggedStream>(anthropic_stream_decoder(variant, std::move(source)), variant);
}

}  // namespace libdrov::llm::models::client
