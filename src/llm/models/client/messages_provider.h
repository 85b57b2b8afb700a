// The provider variants that speak the Messages protocol (claude, the four minimax variants and
// the two moonshot plans): the rules that set them apart (authorisation, prompt-cache header,
// builder style, whether the Messages client may carry a stream), the MiniMax base-URL rule, the
// endpoint rule, and the streamed call. Rules are pure and never fail; the streamed call waits
// only through its stop token and may run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/http/message.h"
#include "llm/models/chat_chunk.h"
#include "llm/models/message.h"
#include "llm/models/provider_handle.h"
#include "messages_client/request.h"

namespace libdrov::llm::models::client {

inline constexpr std::string_view kMessagesApiVersion = "2023-06-01";
inline constexpr std::string_view kPromptCachingBeta = "prompt-caching-2024-07-31";
// The hosts of MiniMax's own China and global endpoints, whose base URLs get "/anthropic".
inline constexpr std::string_view kMinimaxChinaHost = "api.minimaxi.com";
inline constexpr std::string_view kMinimaxGlobalHost = "api.minimax.io";

enum class MessagesAuth { ApiKey, Bearer };          // "x-api-key" / "Authorization: Bearer {}"
enum class MessagesRequestStyle { Caching, Plain };  // prompt-cache markers or none

struct MessagesVariantRules {
  MessagesAuth auth = MessagesAuth::ApiKey;
  bool prompt_caching_beta = false;  // sends "anthropic-beta" on its own requests
  MessagesRequestStyle style = MessagesRequestStyle::Plain;
  bool client_route = false;  // a base URL equal to the public origin goes through the Messages client
  friend bool operator==(const MessagesVariantRules&, const MessagesVariantRules&) = default;
};

// None for a variant of another family.
std::optional<MessagesVariantRules> messages_variant_rules(ProviderVariant variant);

// Where the Messages client is bound and what base URL selects it; tests bind it to loopback.
struct MessagesClientRoute {
  std::string origin;    // compared byte for byte with the base URL without trailing "/"
  std::string endpoint;  // the URL the client posts to
};
// The public endpoint of the Messages client.
MessagesClientRoute public_messages_route();

// The MiniMax record: the base URL trimmed, its trailing "/" removed, and "/anthropic" appended
// (after dropping one final "/v1") when it names one of MiniMax's own hosts and lacks it.
MessagesProviderClient minimax_client_new(std::string base_url, std::string api_key, std::string model,
                                          std::string modalities_input, std::string modalities_output,
                                          std::optional<std::string> system_prompt, std::uint64_t max_tokens,
                                          const catalogue::SamplingSettings& sampling);

// `base` without its trailing "/", followed by "/v1/messages" unless it ends in "/v1/messages"
// already ("/messages" when it ends in "/v1"). Exact, case-sensitive byte tests of the path; a
// query of `base` stays last.
std::string messages_endpoint_url(std::string_view base);

// `text` without every trailing "/".
std::string_view without_trailing_slashes(std::string_view text);

// Whether the variant's call goes through the Messages client for this base URL.
bool uses_messages_client(ProviderVariant variant, std::string_view base_url, std::string_view route_origin);

// The variant's own POST of `request` to messages_endpoint_url of the base URL: "content-type",
// "anthropic-version", then the variant's authorisation (and "anthropic-beta"), in that order.
// `stream` is written into the body when given; the request is otherwise sent as built.
base::http::Request messages_http_request(ProviderVariant variant, const MessagesProviderClient& record,
                                          messages_client::MessagesRequest request,
                                          std::optional<bool> stream);

// The streamed call of a Messages variant: builds and logs the request, sends it (the Messages
// client for the public origin where the variant allows it, else its own POST with "stream":
// true) and hands back the decoded chunks inside the packet-logging wrapper. Fails with the HTTP
// client's or Messages client's text, or "Anthropic compatible stream error {status}: {body}".
base::Result<std::unique_ptr<ChatChunkStream>> messages_stream_chat(
    ProviderVariant variant, const MessagesProviderClient& record, std::vector<OpenAiMessage> messages,
    std::optional<std::vector<nlohmann::json>> tools, std::stop_token stop,
    const MessagesClientRoute& route = public_messages_route());

}  // namespace libdrov::llm::models::client
