/*
 * Maps each provider variant to an id and a family, and opens chat streams on the client record a
 * handle holds. stream_chat logs the call and branches on the family: Messages, Ollama and Gemini
 * go to their own client functions, while chat completions and the coding plan share the path
 * after the switch. That path takes settings and client from the record, builds the request, opens
 * the event source and wraps it in a decoder and a logging stream. Variant and record must fit
 * together, because the variant picks the branch and the branch expects its record type.
 */
#include "llm/models/provider_handle.h"

#include <utility>

#include "llm/models/client/coding_plan_stream.h"
#include "llm/models/client/gemini_provider.h"
#include "llm/models/client/messages_provider.h"
#include "llm/models/client/ollama_provider.h"
#include "llm/models/client/openai_request.h"
#include "llm/models/client/openai_stream_decoder.h"
#include "llm/models/provider_logging.h"

namespace libdrov::llm::models {
namespace {

// The id views string literals, so it stays valid for the life of the program.
struct VariantInfo {
  std::string_view id;
  ProviderFamily family;
};

// The one source for both provider_id and provider_family. The family can't be told from the name:
// MoonshotCn speaks chat completions but MoonshotCnPlan speaks Messages, while BigmodelCn and
// BigmodelCnPlan both use chat completions.
constexpr VariantInfo info(ProviderVariant variant) {
  using F = ProviderFamily;
  switch (variant) {
    case ProviderVariant::Claude: return {"claude", F::Messages};
    case ProviderVariant::Gemini: return {"gemini", F::Gemini};
    case ProviderVariant::MinimaxCn: return {"minimax_cn", F::Messages};
    case ProviderVariant::MinimaxCnPlan: return {"minimax_cn_plan", F::Messages};
    case ProviderVariant::MinimaxGlobal: return {"minimax_global", F::Messages};
    case ProviderVariant::MinimaxGlobalPlan: return {"minimax_global_plan", F::Messages};
    case ProviderVariant::OpenAi: return {"openai", F::ChatCompletions};
    case ProviderVariant::Deepseek: return {"deepseek", F::ChatCompletions};
    case ProviderVariant::MoonshotCn: return {"moonshot_cn", F::ChatCompletions};
    case ProviderVariant::MoonshotCnPlan: return {"moonshot_cn_plan", F::Messages};
    case ProviderVariant::MoonshotAi: return {"moonshot_ai", F::ChatCompletions};
    case ProviderVariant::MoonshotAiPlan: return {"moonshot_ai_plan", F::Messages};
    case ProviderVariant::AlibabaCloudCn: return {"alibaba_cloud_cn", F::ChatCompletions};
    // The one variant of this family; it makes stream_chat prepare a second, non-streamed request.
    case ProviderVariant::AlibabaCloudCodingPlan: return {"alibaba_cloud_coding_plan", F::CodingPlan};
    case ProviderVariant::AlibabaCloudSg: return {"alibaba_cloud_sg", F::ChatCompletions};
    case ProviderVariant::AlibabaCloudUs: return {"alibaba_cloud_us", F::ChatCompletions};
    case ProviderVariant::BigmodelCn: return {"bigmodel_cn", F::ChatCompletions};
    case ProviderVariant::BigmodelCnPlan: return {"bigmodel_cn_plan", F::ChatCompletions};
    case ProviderVariant::Siliconflow: return {"siliconflow", F::ChatCompletions};
    case ProviderVariant::Ollama: return {"ollama", F::Ollama};
    case ProviderVariant::Xai: return {"xai", F::ChatCompletions};
    case ProviderVariant::ZAi: return {"z_ai", F::ChatCompletions};
    case ProviderVariant::ZAiPlan: return {"z_ai_plan", F::ChatCompletions};
    case ProviderVariant::OpenAiCompatible: return {"openai_compatible", F::ChatCompletions};
    case ProviderVariant::Openrouter: return {"openrouter", F::ChatCompletions};
  }
  return {"unknown", F::ChatCompletions};  // not reached: the switch names every variant
}

template <typename Record>
client::ChatCompletionsSettings settings_of(const Record& r) {
  // Filled by position, so the order here must follow the member order of ChatCompletionsSettings.
  // Any record with these four members will do.
  return {r.model, r.system_prompt, r.sampling, r.max_tokens};
}

}  // namespace

std::string_view provider_id(ProviderVariant variant) { return info(variant).id; }
ProviderFamily provider_family(ProviderVariant variant) { return info(variant).family; }

const std::array<ProviderVariant, kProviderVariantCount>& all_provider_variants() {
  using V = ProviderVariant;
  // Static, so the returned reference stays valid. A new variant must be added here as well as in
  // the switch above: if the count grows but this list doesn't, it still compiles and the last
  // slot holds the enumerator of value zero.
  static constexpr std::array<ProviderVariant, kProviderVariantCount> kAll{V::Claude,
                                                                           V::Gemini,
                                                                           V::MinimaxCn,
                                                                           V::MinimaxCnPlan,
                                                                           V::MinimaxGlobal,
                                                                           V::MinimaxGlobalPlan,
                                                                           V::OpenAi,
                                                                           V::Deepseek,
                                                                           V::MoonshotCn,
                                                                           V::MoonshotCnPlan,
                                                                           V::MoonshotAi,
                                                                           V::MoonshotAiPlan,
                                                                           V::AlibabaCloudCn,
                                                                           V::AlibabaCloudCodingPlan,
                                                                           V::AlibabaCloudSg,
                                                                           V::AlibabaCloudUs,
                                                                           V::BigmodelCn,
                                                                           V::BigmodelCnPlan,
                                                                           V::Siliconflow,
                                                                           V::Ollama,
                                                                           V::Xai,
                                                                           V::ZAi,
                                                                           V::ZAiPlan,
                                                                           V::OpenAiCompatible,
                                                                           V::Openrouter};
  return kAll;
}

// The pairing isn't checked here. A chat-completions variant given another kind of record fails
// later, when a chat finds no client in it.
ProviderHandle::ProviderHandle(ProviderVariant variant, ClientRecord record)
    : variant_(variant), record_(std::move(record)) {}

const std::optional<std::string>& ProviderHandle::system_prompt() const {
  // The written return type matters: without it the lambda would return a copy, and the caller
  // would hold a reference to a dead temporary. Every record type in the variant needs a
  // system_prompt member. The reference is good as long as the handle lives.
  return std::visit([](const auto& r) -> const std::optional<std::string>& { return r.system_prompt; },
                    record_);
}

// Gives streamed and whole chats one view of the two record types that hold a chat-completions
// client. Deepseek has its own record because it carries the reasoner flag; for the plain one the
// flag is false.
ProviderHandle::ChatCompletionsParts ProviderHandle::chat_completions_parts() const {
  if (const auto* deepseek = std::get_if<DeepseekClient>(&record_)) {
    return {settings_of(*deepseek), deepseek->client, deepseek->is_reasoner};
  }
  if (const auto* plain = std::get_if<ChatCompletionsClient>(&record_)) {
    return {settings_of(*plain), plain->client, false};
  }
  // Other records give empty parts; both callers test the client for null and turn that into a
  // failure.
  return {};
}

base::Result<std::unique_ptr<ChatChunkStream>> ProviderHandle::stream_chat(
    std::vector<OpenAiMessage> messages, std::optional<std::vector<nlohmann::json>> tools,
    std::stop_token stop) const {
  // Must come before the switch, as its branches move messages and tools away.
  log_chat_request(variant_, "stream_chat", messages, tools);
  switch (provider_family(variant_)) {
    case ProviderFamily::Messages:
      return with_record<MessagesProviderClient>("Messages", [&](const MessagesProviderClient& record) {
        return client::messages_stream_chat(variant_, record, std::move(messages), std::move(tools), stop);
      });
    case ProviderFamily::Ollama:
      return with_record<OllamaClient>("Ollama", [&](const OllamaClient& record) {
        return client::ollama_stream_chat(record, std::move(messages), std::move(tools), stop);
      });
    case ProviderFamily::Gemini:
      return with_record<GeminiClientSettings>("Gemini", [&](const GeminiClientSettings& record) {
        return client::gemini_stream_chat(record, std::move(messages), std::move(tools), stop);
      });
    case ProviderFamily::ChatCompletions:
    case ProviderFamily::CodingPlan: break;
  }
  // Qualified because inside the class the member provider_id hides the free function.
  const std::string_view id = models::provider_id(variant_);
  auto [settings, typed, is_reasoner] = chat_completions_parts();
  // Reasoning models of deepseek take no tool definitions.
  if (is_reasoner) tools.reset();
  if (typed == nullptr) return base::fail(std::string(id) + " handle holds no chat-completions client");
  // Used for both requests of the coding plan, so that these differ in the stream flag alone.
  const client::ChatRequestOptions request_options = client::chat_request_options(id, is_reasoner);
  const bool coding_plan = provider_family(variant_) == ProviderFamily::CodingPlan;
  // The coding plan keeps the same conversation without streaming, for when its stream gives
  // nothing; both requests are built before anything is sent.
  std::optional<client::ChatCompletionsRequest> whole;
  if (coding_plan) {
    // Messages and tools are passed without a move here because the streamed request below still
    // needs them; that one is the last user and takes them over. Swapping the two builds would
    // leave this one with emptied values.
    auto built = client::build_chat_request(settings, messages, tools, false, request_options);
    if (!built) return std::unexpected(std::move(built.error()));
    whole = std::move(*built);
  }
  auto request =
      client::build_chat_request(settings, std::move(messages), std::move(tools), true, request_options);
  if (!request) return std::unexpected(std::move(request.error()));
  log_openai_request(variant_, "stream_chat", *request);
  client::StreamDecoderOptions decoder_options = client::stream_decoder_options(id, is_reasoner);
  // Copied so that the callbacks below capture a value and not the handle: they run while the
  // stream is read, when the handle may be gone.
  const ProviderVariant variant = variant_;
  // Logging each record as read costs a full reading of every event, so it is chosen once, when
  // the stream starts.
  if (packet_log_enabled()) {
    decoder_options.on_raw_event = [variant](const nlohmann::json& chunk) {
      log_openai_stream_event(variant, chunk);
    };
  }
  // Failures met while reading come after this method has returned, so they are logged through the
  // callback. It is set whether or not packet logging is on.
  decoder_options.on_error = [variant](std::string_view text) {
    log_provider_error(variant, "stream_chat", text);
  };
  // Reads the error label before decoder_options is moved into a decoder below.
  auto source = typed->create_stream(*request, decoder_options.error_label, stop);
  // A stream that can't be opened ends the call here, for the coding plan too: the whole request
  // is handed on just to the decoder, so it plays no part in this failure.
  if (!source) return std::unexpected(std::move(source.error()));
  std::unique_ptr<ChatChunkStream> decoded;
  if (coding_plan) {
    // The decoder gets the client together with the whole request so that it can send the latter
    // itself. Neither build moved settings, so the model name is still there to pass on.
    decoded = client::coding_plan_stream_decoder(std::move(*source), std::move(decoder_options),
                                                 settings.model, {std::move(typed), std::move(whole)});
  } else {
    decoded = std::make_unique<client::OpenAiChunkStream>(std::move(*source), std::move(decoder_options));
  }
  // The wrapper takes ownership of whichever decoder was chosen, so the caller holds a single
  // stream object for both families.
  return std::make_unique<PacketLoggedStream>(std::move(decoded), variant_);
}

}  // namespace libdrov::llm::models
