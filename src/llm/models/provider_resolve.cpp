/*
 * Turns configured provider entries into ready provider handles. find_provider_config checks the
 * entries and fills the agent state through resolve_provider, which looks in the cache, picks an
 * entry, fills gaps from the model defaults and calls create_provider_client. That function
 * chooses the request family from brand and protocol, and the chat-completions cases go on to
 * build_openai_compatible_client. The cache and the state belong to the caller and are changed
 * without a lock here. Keys are remembered for the packet log before a handle is built.
 */
#include "llm/models/provider_resolve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/unicode.h"
#include "catalogue/config_llm_default.h"
#include "catalogue/config_llm_provider.h"
#include "llm/models/client/messages_provider.h"
#include "llm/models/http_client.h"
#include "llm/models/provider_brand.h"
#include "llm/models/provider_logging.h"

namespace libdrov::llm::models {

// Starts with two line breaks because it is appended straight to the end of the user's prompt.
const std::string_view kZhipuFormatRule =
    "\n\n[STRICT FORMAT RULE]\n"
    "- Always use the provided function-calling tools for any external actions.\n"
    "- DO NOT encapsulate tool calls in XML-like tags such as <tool_call>, <arg_key>, or <arg_value>.\n"
    "- Provide tool arguments only in the required JSON format through the standard API mechanism.";

namespace {

constexpr std::string_view kOpenrouterEndpoint = "https://openrouter.ai/api/v1";

std::string trimmed(std::string_view text) { return std::string(base::unicode::trim(text)); }

// The id a preset is looked up by: an environment provider ("{id}-env") reads as its preset.
std::string preset_id_of(std::string_view provider_id) {
  // The text is trimmed once before the suffix test and again after the cut, so " openai-env " and
  // "openai -env" both give "openai".
  std::string_view id = base::unicode::trim(provider_id);
  if (id.ends_with("-env")) id.remove_suffix(4);
  return trimmed(id);
}

// A preset that was found decides the brand by its own id; without one the configured id is read
// directly.
ProviderBrand brand_of(const std::optional<catalogue::LlmProviderPreset>& preset, std::string_view id) {
  return parse_provider_brand(preset ? std::string_view(preset->provider_id) : id);
}

// The entry's own protocol wins. The preset is asked only when that text is not recognised, and
// the result can still be Unknown, which create_provider_client handles separately.
ProviderProtocol protocol_of(std::string_view protocol_text,
                             const std::optional<catalogue::LlmProviderPreset>& preset) {
  ProviderProtocol protocol = parse_provider_protocol(protocol_text);
  if (protocol == ProviderProtocol::Unknown && preset)
    protocol = parse_provider_protocol(preset->provider_protocol);
  return protocol;
}

bool is_zhipu(ProviderVariant v) {
  return v == ProviderVariant::BigmodelCn || v == ProviderVariant::BigmodelCnPlan ||
         v == ProviderVariant::ZAi || v == ProviderVariant::ZAiPlan;
}

// Values too large stop at the maximum: 5'000'000'000 becomes 4'294'967'295, where a bare cast
// would wrap to 705'032'704.
std::uint32_t saturate_u32(std::uint64_t value) {
  return value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(value);
}

ProviderVariant chat_variant_of(ProviderProtocol protocol, ProviderBrand brand) {
  // This protocol overrides the brand. An entry of the Deepseek brand that asks for it becomes the
  // OpenAi variant, and so gets the general chat-completions record and not DeepseekClient.
  if (protocol == ProviderProtocol::OpenAi) return ProviderVariant::OpenAi;
  switch (brand) {
    case ProviderBrand::MoonshotCn: return ProviderVariant::MoonshotCn;
    case ProviderBrand::MoonshotAi: return ProviderVariant::MoonshotAi;
    case ProviderBrand::BigmodelCn: return ProviderVariant::BigmodelCn;
    case ProviderBrand::BigmodelCnPlan: return ProviderVariant::BigmodelCnPlan;
    case ProviderBrand::ZAi: return ProviderVariant::ZAi;
    case ProviderBrand::ZAiPlan: return ProviderVariant::ZAiPlan;
    case ProviderBrand::Deepseek: return ProviderVariant::Deepseek;
    case ProviderBrand::AlibabaCloudCn: return ProviderVariant::AlibabaCloudCn;
    case ProviderBrand::AlibabaCloudSg: return ProviderVariant::AlibabaCloudSg;
    case ProviderBrand::AlibabaCloudUs: return ProviderVariant::AlibabaCloudUs;
    case ProviderBrand::AlibabaCloudCodingPlan: return ProviderVariant::AlibabaCloudCodingPlan;
    case ProviderBrand::Xai: return ProviderVariant::Xai;
    case ProviderBrand::Siliconflow: return ProviderVariant::Siliconflow;
    case ProviderBrand::Openrouter: return ProviderVariant::Openrouter;
    // Brands without a chat variant of their own share the compatible one. This includes the
    // OpenAi brand when its protocol is not OpenAi, and chat_completions_api_base then normalises
    // its URL.
    case ProviderBrand::OpenAi:
    case ProviderBrand::OpenAiCompatible:
    case ProviderBrand::Claude:
    case ProviderBrand::Gemini:
    case ProviderBrand::MoonshotCnPlan:
    case ProviderBrand::MoonshotAiPlan:
    case ProviderBrand::MinimaxCn:
    case ProviderBrand::MinimaxCnPlan:
    case ProviderBrand::MinimaxGlobal:
    case ProviderBrand::MinimaxGlobalPlan:
    case ProviderBrand::Ollama:
    case ProviderBrand::Vllm:
    case ProviderBrand::Unknown: return ProviderVariant::OpenAiCompatible;
  }
  // Reached only for a value outside the enumerators. The switch has no default, so a newly added
  // brand needs its own case above.
  return ProviderVariant::OpenAiCompatible;
}

// Both time limits are 600 seconds. If the tuned client cannot be built, a default one takes its
// place, so building a handle does not fail for this reason, but those settings are then not
// applied.
base::http::Client handle_http_client() {
  auto built = build_http_client({.extra_user_agent = std::nullopt,
                                  .timeout_secs = 600,
                                  .connect_timeout_secs = 600,
                                  .tune_pool = true});
  if (built) return std::move(*built);
  return base::http::Client();
}

// The MiniMax hosts want their "/anthropic" path; the other Messages variants keep the URL as given.
MessagesProviderClient minimax_record(const ProviderClientValues& v) {
  return client::minimax_client_new(v.base_url, v.api_key, v.model, v.modalities_input, v.modalities_output,
                                    v.system_prompt, v.output_max_tokens, v.sampling);
}

MessagesProviderClient messages_record(const ProviderClientValues& v) {
  // The values are matched to the fields by position, and most are strings, so a swapped pair
  // would still compile. Keep this order the same as in MessagesProviderClient.
  return {v.base_url,          v.api_key,       v.model,    v.modalities_input,
          v.modalities_output, v.system_prompt, v.sampling, v.output_max_tokens};
}

// Picks the variant for the Messages family. The MiniMax brands take minimax_record, and the
// others keep their URL unchanged through messages_record.
ProviderHandle messages_choice(ProviderBrand brand, const ProviderClientValues& v) {
  switch (brand) {
    case ProviderBrand::MoonshotCnPlan: return {ProviderVariant::MoonshotCnPlan, messages_record(v)};
    case ProviderBrand::MoonshotAiPlan: return {ProviderVariant::MoonshotAiPlan, messages_record(v)};
    case ProviderBrand::MinimaxCn: return {ProviderVariant::MinimaxCn, minimax_record(v)};
    case ProviderBrand::MinimaxCnPlan: return {ProviderVariant::MinimaxCnPlan, minimax_record(v)};
    case ProviderBrand::MinimaxGlobal: return {ProviderVariant::MinimaxGlobal, minimax_record(v)};
    case ProviderBrand::MinimaxGlobalPlan: return {ProviderVariant::MinimaxGlobalPlan, minimax_record(v)};
    // These brands have no Messages variant of their own and fall through to Claude. A Deepseek
    // entry with the Anthropic protocol thus runs as Claude, with its own URL and key, and its
    // packets are logged under that variant's id.
    case ProviderBrand::OpenAi:
    case ProviderBrand::OpenAiCompatible:
    case ProviderBrand::Claude:
    case ProviderBrand::Gemini:
    case ProviderBrand::MoonshotCn:
    case ProviderBrand::MoonshotAi:
    case ProviderBrand::BigmodelCn:
    case ProviderBrand::BigmodelCnPlan:
    case ProviderBrand::ZAi:
    case ProviderBrand::ZAiPlan:
    case ProviderBrand::Deepseek:
    case ProviderBrand::AlibabaCloudCn:
    case ProviderBrand::AlibabaCloudSg:
    case ProviderBrand::AlibabaCloudUs:
    case ProviderBrand::AlibabaCloudCodingPlan:
    case ProviderBrand::Ollama:
    case ProviderBrand::Vllm:
    case ProviderBrand::Xai:
    case ProviderBrand::Siliconflow:
    case ProviderBrand::Openrouter:
    case ProviderBrand::Unknown: break;
  }
  return {ProviderVariant::Claude, messages_record(v)};
}

ProviderHandle gemini_choice(const ProviderClientValues& v) {
  // GeminiClientSettings starts with the key and the model and has the URL third, unlike the
  // Messages record, so the two lists cannot be exchanged.
  return {ProviderVariant::Gemini,
          GeminiClientSettings{v.api_key, v.model, v.base_url, v.modalities_input, v.modalities_output,
                               v.system_prompt, v.sampling, v.output_max_tokens}};
}

// Only the URL, the model and the prompt are taken from the values. The key, the modalities, the
// sampling and the token limits do not reach an Ollama handle.
ProviderHandle ollama_choice(const ProviderClientValues& v) {
  return {ProviderVariant::Ollama, OllamaClient{v.base_url, v.model, v.system_prompt, OllamaOptions{}}};
}

bool is_minimax(ProviderBrand b) {
  return b == ProviderBrand::MinimaxCn || b == ProviderBrand::MinimaxCnPlan ||
         b == ProviderBrand::MinimaxGlobal || b == ProviderBrand::MinimaxGlobalPlan;
}

}  // namespace

// Makes sure the base URL of four variants carries a version path: "host/api/" becomes
// "host/api/v1", while "host/v1/" becomes "host/v1".
std::string chat_completions_api_base(ProviderVariant variant, std::string_view base_url) {
  const bool normalised = variant == ProviderVariant::MoonshotCn || variant == ProviderVariant::MoonshotAi ||
                          variant == ProviderVariant::Openrouter ||
                          variant == ProviderVariant::OpenAiCompatible;
  // The other variants get their URL back exactly as configured, not even trimmed.
  if (!normalised) return std::string(base_url);
  std::string url = trimmed(base_url);
  // The version belongs to the path: a query after it stays last, where the server reads it.
  const std::size_t tail_at = std::min(url.find_first_of("?#"), url.size());
  // The query or fragment is cut off before the slashes are removed and put back last:
  // "host/api/?k=1" becomes "host/api/v1?k=1". Without one, tail_at is the length of the URL and
  // the tail is empty.
  const std::string tail = url.substr(tail_at);
  url.resize(tail_at);
  while (url.ends_with('/')) url.pop_back();
  // An empty URL, or one made only of slashes, gives the fixed endpoint for Openrouter and stays
  // empty for the other three, so that no bare "/v1" is made from nothing.
  if (url.empty() && tail.empty())
    return variant == ProviderVariant::Openrouter ? std::string(kOpenrouterEndpoint) : url;
  // A version in the middle of the path counts too, so "host/v1/beta" gets no second one.
  if (url.ends_with("/v1") || url.find("/v1/") != std::string::npos) return url + tail;
  return url + "/v1" + tail;
}

// Builds the handle for the chat-completions variants. It does not remember the key for the packet
// log itself; create_provider_client does that before calling it.
ProviderHandle build_openai_compatible_client(const ProviderClientValues& v) {
  // An environment provider's "-env" is cut here too, so that it gets its preset's variant.
  const std::string id = preset_id_of(v.provider_id);
  const auto preset = catalogue::find_provider_preset(id);
  const ProviderVariant variant =
      chat_variant_of(protocol_of(v.provider_protocol, preset), brand_of(preset, id));

  std::optional<std::string> prompt = v.system_prompt;
  // The rule goes after the user's prompt, or stands alone when the prompt is missing or empty.
  // The result is what the handle's system_prompt() returns, so it differs from the configured
  // text.
  if (is_zhipu(variant)) {
    prompt = (prompt && !prompt->empty()) ? *prompt + std::string(kZhipuFormatRule)
                                          : std::string(kZhipuFormatRule);
  }
  auto typed = std::make_shared<const client::OpenAiClient>(chat_completions_api_base(variant, v.base_url),
                                                            v.api_key, handle_http_client());
  if (variant == ProviderVariant::Deepseek) {
    // A plain, case-sensitive search in the model name: "deepseek-reasoner" and "deepseek-r1" both
    // set the flag, "deepseek-chat" does not.
    const bool reasoner =
        v.model.find("reasoner") != std::string::npos || v.model.find("r1") != std::string::npos;
    // The three limits are passed in the order output, input, context window, as DeepseekClient
    // declares them. They share one type, so a mix-up would go unnoticed.
    return {variant,
            DeepseekClient{std::move(typed), v.model, v.modalities_input, v.modalities_output,
                           std::move(prompt), v.sampling, saturate_u32(v.output_max_tokens),
                           saturate_u32(v.input_max_tokens), saturate_u32(v.context_window), reasoner}};
  }
  return {variant, ChatCompletionsClient{std::move(typed), v.model, v.modalities_input, v.modalities_output,
                                         std::move(prompt), v.sampling, v.output_max_tokens}};
}

ProviderHandle create_provider_client(const ProviderClientValues& v) {
  // Done before any handle exists, so the first packet record of this provider already has the key
  // masked.
  remember_packet_secrets(std::span(&v.api_key, 1));
  const std::string id = preset_id_of(v.provider_id);
  const auto preset = catalogue::find_provider_preset(id);
  const ProviderBrand brand = brand_of(preset, id);
  // The MiniMax brands are settled before the protocol is read, so they use the Messages family
  // even when the entry names a chat-completions protocol.
  if (is_minimax(brand)) return messages_choice(brand, v);
  switch (protocol_of(v.provider_protocol, preset)) {
    case ProviderProtocol::Anthropic: return messages_choice(brand, v);
    case ProviderProtocol::Gemini: return gemini_choice(v);
    case ProviderProtocol::Ollama: return ollama_choice(v);
    case ProviderProtocol::OpenAi:
    case ProviderProtocol::OpenAiCompatible:
    case ProviderProtocol::Codex:
    case ProviderProtocol::Vllm: return build_openai_compatible_client(v);
    case ProviderProtocol::Unknown: break;
  }
  // Neither the entry nor the preset gave a known protocol, so the configured id itself decides
  // the family. What it does not settle is treated as a chat-completions provider.
  const ProviderBrand id_brand = parse_provider_brand(id);
  if (id_brand == ProviderBrand::Claude) return messages_choice(brand, v);
  if (id_brand == ProviderBrand::Gemini) return gemini_choice(v);
  if (id_brand == ProviderBrand::Ollama) return ollama_choice(v);
  return build_openai_compatible_client(v);
}

namespace {

double finite_or(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

// The entry's sampling where a provider can take it: a negative or non-finite temperature, a
// top_p that is not positive and non-finite penalties give way to the model defaults.
catalogue::SamplingSettings usable_sampling(const catalogue::SamplingSettings& given,
                                            const catalogue::SamplingSettings& fallback) {
  // A temperature of 0 is kept but a top_p of 0 is replaced. Given a temperature of -1 and a top_p
  // of 0, both come from the defaults, while a penalty of -2 stays because it is finite.
  return {
      std::isfinite(given.temperature) && given.temperature >= 0 ? given.temperature : fallback.temperature,
      std::isfinite(given.top_p) && given.top_p > 0 ? given.top_p : fallback.top_p,
      finite_or(given.frequency_penalty, fallback.frequency_penalty),
      finite_or(given.presence_penalty, fallback.presence_penalty)};
}

}  // namespace

// Returns the cached handle when one fits, or builds a new one and stores it. Fails when two
// entries match both id and model, or when no entry has the provider id.
base::Result<std::shared_ptr<const ProviderHandle>> resolve_provider(
    ProviderHandleCache& cache, std::string_view provider_id, std::string_view model,
    const std::vector<config::RuntimeProviderConfigPartial>& entries,
    const std::optional<std::string>& system_prompt) {
  // Any configured key may turn up in a conversation (a model that reads the user's files).
  std::vector<std::string> keys;
  // Keys of all entries are taken, not just the chosen one, and this happens before the cache
  // lookup so that a hit does not skip it.
  for (const auto& entry : entries) keys.push_back(entry.api_key);
  remember_packet_secrets(keys);
  ProviderCacheKey key{std::string(provider_id), std::string(model)};
  // The prompt is part of the handle but not of the cache key, so it has to be compared
  // separately; a handle with a different prompt is not reused.
  if (auto found = cache.find(key); found != cache.end() && found->second->system_prompt() == system_prompt) {
    return found->second;
  }
  const config::RuntimeProviderConfigPartial* chosen = nullptr;
  for (const auto& entry : entries) {
    // Ids and models are compared exactly, without trimming. The loop runs on after a match,
    // because only a full pass can show a duplicate.
    if (entry.provider_id != provider_id || entry.model_name != model) continue;
    if (chosen != nullptr) {
      return base::fail("Duplicate provider config for " + key.provider_id + ":" + key.model);
    }
    chosen = &entry;
  }
  // With no entry for this model, the provider's first entry lends its URL, key and limits. If
  // only model "a" is configured and "b" is asked for, the entry of "a" is used and the request
  // names "b".
  if (chosen == nullptr) {
    for (const auto& entry : entries) {
      if (entry.provider_id == provider_id) {
        chosen = &entry;
        break;
      }
    }
  }
  if (chosen == nullptr)
    return base::fail("Provider/model not configured: " + key.provider_id + ":" + key.model);

  const catalogue::LlmModelDefuaultConfig& d = catalogue::model_defaults();
  const config::RuntimeProviderConfigPartial& e = *chosen;
  ProviderClientValues values;
  values.provider_id = trimmed(e.provider_id);
  values.provider_protocol = trimmed(e.provider_protocol);
  values.base_url = e.base_url;
  values.api_key = e.api_key;
  // Taken from the request and not from the entry, since the entry may be one that was written for
  // another model of the same provider.
  values.model = key.model;
  values.sampling = usable_sampling(e.sampling, d.sampling);
  values.modalities_input = e.modalities_input;
  values.modalities_output = e.modalities_output;
  values.system_prompt = system_prompt;
  // Zero in an entry means that no value was set, so the model defaults step in for each of the
  // three limits on its own.
  values.context_window = e.context_window != 0 ? e.context_window : d.context_window;
  values.input_max_tokens = e.input_max_tokens != 0 ? e.input_max_tokens : d.input_max_tokens;
  values.output_max_tokens = e.output_max_tokens != 0 ? e.output_max_tokens : d.output_max_tokens;

  auto handle = std::make_shared<const ProviderHandle>(create_provider_client(values));
  // Replaces a handle stored under this key with a different prompt. Callers still holding the old
  // one keep it alive through their shared pointer. The key is moved here, so it must not be read
  // afterwards.
  cache.insert_or_assign(std::move(key), handle);
  return handle;
}

// Points the agent state at a provider and model. A missing provider is an error, but a missing
// model is not: resolve_provider then falls back to the provider's first entry.
base::Result<void> find_provider_config(AgentProviderState& state, std::string_view provider_id,
                                        std::string_view model) {
  bool any = false;
  bool matched = false;
  // Both failures found by these checks return before the state is touched, so the earlier choice
  // and its handle stay in place.
  for (const auto& entry : state.entries) {
    if (entry.provider_id != provider_id) continue;
    any = true;
    if (entry.model_name != model) continue;
    if (matched)
      return base::fail("Duplicate provider config for " + std::string(provider_id) + ":" +
                        std::string(model));
    matched = true;
  }
  if (!any) return base::fail("Provider not found: " + std::string(provider_id));
  state.provider_id = std::string(provider_id);
  state.model = std::string(model);
  // The checks above have already ruled out a duplicate pair and an unknown provider in these same
  // entries, the two failures resolve_provider reports itself.
  auto handle = resolve_provider(state.cache, provider_id, model, state.entries, state.system_prompt);
  if (!handle) return std::unexpected(std::move(handle.error()));
  state.handle = std::move(*handle);
  return {};
}

}  // namespace libdrov::llm::models
