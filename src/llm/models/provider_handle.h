// The model client of one configured provider and model: one of 25 variants, each owning the
// client record its family reads. Built whole by create_provider_client and never changed after,
// so one handle serves any number of requests on any threads at once (shared by reference count).
// stream_chat and chat run on the calling thread and are cancelled through their stop token; the
// stream that stream_chat returns holds no reference to the handle.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/record/field.h"
#include "catalogue/sampling.h"
#include "llm/models/chat_chunk.h"
#include "llm/models/client/openai_client.h"
#include "llm/models/client/openai_request.h"
#include "llm/models/message.h"

namespace libdrov::llm::models {

enum class ProviderVariant {
  Claude,
  Gemini,
  MinimaxCn,
  MinimaxCnPlan,
  MinimaxGlobal,
  MinimaxGlobalPlan,
  OpenAi,
  Deepseek,
  MoonshotCn,
  MoonshotCnPlan,
  MoonshotAi,
  MoonshotAiPlan,
  AlibabaCloudCn,
  AlibabaCloudCodingPlan,
  AlibabaCloudSg,
  AlibabaCloudUs,
  BigmodelCn,
  BigmodelCnPlan,
  Siliconflow,
  Ollama,
  Xai,
  ZAi,
  ZAiPlan,
  OpenAiCompatible,
  Openrouter,
};

inline constexpr std::size_t kProviderVariantCount = 25;

// How a variant's requests are sent.
enum class ProviderFamily { Messages, Gemini, Ollama, ChatCompletions, CodingPlan };

// The fixed id of a variant ("claude", "openai_compatible", ...): the name of its packet log.
std::string_view provider_id(ProviderVariant variant);
ProviderFamily provider_family(ProviderVariant variant);
// Every variant in declaration order.
const std::array<ProviderVariant, kProviderVariantCount>& all_provider_variants();

// claude and the moonshot plans; the minimax variants hold the same fields.
struct MessagesProviderClient {
  std::string base_url;
  std::string api_key;
  std::string model;
  std::string modalities_input;
  std::string modalities_output;
  std::optional<std::string> system_prompt;
  catalogue::SamplingSettings sampling = catalogue::kPlainSampling;
  std::uint64_t max_tokens = 0;
  friend bool operator==(const MessagesProviderClient&, const MessagesProviderClient&) = default;
};
using MinimaxClient = MessagesProviderClient;

struct GeminiClientSettings {
  std::string api_key;
  std::string model;
  std::string base_url;
  std::string modalities_input;
  std::string modalities_output;
  std::optional<std::string> system_prompt;
  catalogue::SamplingSettings sampling = catalogue::kPlainSampling;
  std::uint64_t max_tokens = 0;
  friend bool operator==(const GeminiClientSettings&, const GeminiClientSettings&) = default;
};

// The sampling an Ollama handle always sends, whatever the entry says; also the `options` of its
// requests, members in this order.
struct OllamaOptions {
  double temperature = 0.8;
  double top_p = 0.9;
  std::int32_t top_k = 40;
  std::int32_t num_predict = 2048;
  double repeat_penalty = 1.1;
  static constexpr auto kRecord = base::record::describe<OllamaOptions>(
      "struct OllamaOptions", base::record::field("temperature", &OllamaOptions::temperature),
      base::record::field("top_p", &OllamaOptions::top_p),
      base::record::field("top_k", &OllamaOptions::top_k),
      base::record::field("num_predict", &OllamaOptions::num_predict),
      base::record::field("repeat_penalty", &OllamaOptions::repeat_penalty));
  friend bool operator==(const OllamaOptions&, const OllamaOptions&) = default;
};

struct OllamaClient {
  std::string base_url;
  std::string model;
  std::optional<std::string> system_prompt;
  OllamaOptions options;
  friend bool operator==(const OllamaClient&, const OllamaClient&) = default;
};

// The chat-completions variants but deepseek. The typed client (and its connection pool) is the
// handle's for its whole life.
struct ChatCompletionsClient {
  std::shared_ptr<const client::OpenAiClient> client;
  std::string model;
  std::string modalities_input;
  std::string modalities_output;
  std::optional<std::string> system_prompt;
  catalogue::SamplingSettings sampling = catalogue::kPlainSampling;
  std::uint64_t max_tokens = 0;
};

struct DeepseekClient {
  std::shared_ptr<const client::OpenAiClient> client;
  std::string model;
  std::string modalities_input;
  std::string modalities_output;
  std::optional<std::string> system_prompt;
  catalogue::SamplingSettings sampling = catalogue::kPlainSampling;
  std::uint32_t max_tokens = 0;  // saturated from the entry's 64-bit values
  std::uint32_t input_max_tokens = 0;
  std::uint32_t context_window = 0;
  bool is_reasoner = false;
};

using ClientRecord = std::variant<MessagesProviderClient, GeminiClientSettings, OllamaClient,
                                  ChatCompletionsClient, DeepseekClient>;

class ProviderHandle {
 public:
  // The record must be the one of the variant's family (MessagesProviderClient for the Messages
  // family, and so on); create_provider_client guarantees it.
  ProviderHandle(ProviderVariant variant, ClientRecord record);

  ProviderVariant variant() const { return variant_; }
  std::string_view provider_id() const { return models::provider_id(variant_); }
  const ClientRecord& record() const { return record_; }
  // The prompt the handle sends (for the Zhipu family with its format rule).
  const std::optional<std::string>& system_prompt() const;

  // Builds and sends the request for `messages` (the handle adds its system prompt) and hands
  // back the stream of normalised chunks. Fails with the builder's text, the HTTP client's text,
  // "{label} stream error {status}: {message}" (chat completions), "Anthropic compatible stream
  // error {status}: {body}" (Messages) or "Ollama error {status}: {body}" for an error status, the
  // Messages client's text, or "Failed to start Gemini stream" (the Gemini client's failure as
  // cause).
  base::Result<std::unique_ptr<ChatChunkStream>> stream_chat(std::vector<OpenAiMessage> messages,
                                                             std::optional<std::vector<nlohmann::json>> tools,
                                                             std::stop_token stop = {}) const;

  // Sends one request for `messages` without streaming and returns the whole answer as a
  // chat-completion-shaped JSON value (the answer text at "/choices/0/message/content", `usage`
  // holding the five normalised figures). Makes one exchange: no retry, no tool-call block read
  // out of the text. Fails with the builder's or the HTTP client's text, "{label} chat error ..."
  // (openai_chat.h), "Anthropic compatible error ..." (messages_chat.h), "Ollama error ..." or
  // "Failed to execute Gemini chat" (the Gemini client's failure as cause).
  base::Result<nlohmann::json> chat(std::vector<OpenAiMessage> messages,
                                    std::optional<std::vector<nlohmann::json>> tools,
                                    std::stop_token stop = {}) const;

 private:
  // What the chat-completions arms of both calls read of the record.
  struct ChatCompletionsParts {
    client::ChatCompletionsSettings settings;
    std::shared_ptr<const client::OpenAiClient> typed;
    bool is_reasoner = false;
  };
  ChatCompletionsParts chat_completions_parts() const;
  // `call` given the record of type Record, or "{id} handle holds no {what} client".
  template <typename Record, typename F>
  auto with_record(std::string_view what, F&& call) const -> decltype(call(std::declval<const Record&>())) {
    if (const auto* record = std::get_if<Record>(&record_)) return call(*record);
    return base::fail(std::string(provider_id()) + " handle holds no " + std::string(what) + " client");
  }
  base::Result<nlohmann::json> chat_completions_chat(std::vector<OpenAiMessage> messages,
                                                     std::optional<std::vector<nlohmann::json>> tools,
                                                     std::stop_token stop) const;

  ProviderVariant variant_;
  ClientRecord record_;
};

}  // namespace libdrov::llm::models
