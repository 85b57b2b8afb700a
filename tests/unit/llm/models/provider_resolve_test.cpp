/*
 * Pins down how textual provider settings become a client handle: first the two text parsers, then
 * create_provider_client, and last the lookups over configured entries. The table tests pass
 * values() to create_provider_client and read the result back through provider_id() and
 * api_base_of(), without starting a chat. The later tests build config entries with entry() and
 * hand them to resolve_provider with a local cache, or to find_provider_config with an agent
 * state. In those tests the order of calls matters, because the cache and the state carry results
 * from one call to the next.
 */
#include "llm/models/provider_resolve.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm/models/provider_brand.h"

namespace libdrov::llm::models {
namespace {

// The record is a variant, so get_if is tried on one alternative after another and gives null
// unless that one is held. Two of the records wrap a client that reports its base through
// api_base(); the other three store base_url themselves. A record kind not listed here yields "?",
// which equals no expected base in the table below, so it shows up as a failed comparison.
std::string api_base_of(const ProviderHandle& handle) {
  if (const auto* r = std::get_if<ChatCompletionsClient>(&handle.record())) return r->client->api_base();
  if (const auto* r = std::get_if<DeepseekClient>(&handle.record())) return r->client->api_base();
  if (const auto* r = std::get_if<MessagesProviderClient>(&handle.record())) return r->base_url;
  if (const auto* r = std::get_if<GeminiClientSettings>(&handle.record())) return r->base_url;
  if (const auto* r = std::get_if<OllamaClient>(&handle.record())) return r->base_url;
  return "?";
}

// The texts go in exactly as given, with blanks and odd case, so that trimming and parsing are
// left to create_provider_client. Fields not set here keep their defaults; a test that needs a
// prompt, sampling values or other limits changes the returned copy.
ProviderClientValues values(std::string id, std::string protocol, std::string base_url,
                            std::string model = "m") {
  ProviderClientValues v;
  v.provider_id = std::move(id);
  v.provider_protocol = std::move(protocol);
  v.base_url = std::move(base_url);
  v.api_key = "sk-test";
  v.model = std::move(model);
  v.output_max_tokens = 65536;
  return v;
}

// Case and surrounding blanks are ignored, and the row with U+3000 shows that trimming covers the
// ideographic space as well as ASCII blanks. Inner punctuation counts: "openai-compatible" and
// "openaicompatible" are accepted, "openai_compatible" is not. "deepseek-env" is Unknown to this
// parser although create_provider_client turns the same id into deepseek, so that spelling has to
// be handled outside it.
TEST(ProviderBrand, TextsMapToBrands) {
  struct Case {
    std::string text;
    ProviderBrand expected;
  };
  const std::vector<Case> cases = {
      {"openai", ProviderBrand::OpenAi},
      {"  OpenAI-Compatible\t", ProviderBrand::OpenAiCompatible},
      {"openaicompatible", ProviderBrand::OpenAiCompatible},
      {"Anthropic", ProviderBrand::Claude},
      {"kimi-cn", ProviderBrand::MoonshotCn},
      {"kimi-global", ProviderBrand::MoonshotAi},
      {"zhipuai", ProviderBrand::BigmodelCn},
      {"bigmodel-plan", ProviderBrand::BigmodelCnPlan},
      {"MINIMAX-GLOBAL-PLAN", ProviderBrand::MinimaxGlobalPlan},
      {"alibaba-cloud-coding-plan", ProviderBrand::AlibabaCloudCodingPlan},
      {"\u3000openrouter\u3000", ProviderBrand::Openrouter},
      {"openai_compatible", ProviderBrand::Unknown},
      {"deepseek-env", ProviderBrand::Unknown},
      {"", ProviderBrand::Unknown},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed text tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(parse_provider_brand(c.text), c.expected) << c.text;
}

// These rules differ from those for brands: here the hyphenated "openai-compatible" is Unknown and
// just the joined spelling is accepted. Separators are dropped at the ends but not inside, so
// "-ollama_" is Ollama while "open ai" stays Unknown.
TEST(ProviderProtocol, TextsMapToProtocols) {
  struct Case {
    std::string text;
    ProviderProtocol expected;
  };
  const std::vector<Case> cases = {
      {"OPENAI", ProviderProtocol::OpenAi},
      {"OpenAICompatible", ProviderProtocol::OpenAiCompatible},
      {"openai-compatible", ProviderProtocol::Unknown},
      {"openai_compatible", ProviderProtocol::Unknown},
      {" anthropic ", ProviderProtocol::Anthropic},
      {"Gemini", ProviderProtocol::Gemini},
      {"codex", ProviderProtocol::Codex},
      {"-ollama_", ProviderProtocol::Ollama},
      {"Vllm", ProviderProtocol::Vllm},
      {"open ai", ProviderProtocol::Unknown},
      {"", ProviderProtocol::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_provider_protocol(c.text), c.expected) << c.text;
}

// The OpenAI protocol wins over the brand: id "deepseek" with "OPENAI" becomes openai. The minimax
// brand wins over the chat protocol, and the moonshot plan keeps its own variant over Anthropic
// but becomes openai_compatible over chat completions. A protocol that does not parse, such as
// "open_ai" or "x", falls back to the preset of the brand, and when the brand is unknown too the
// result is openai_compatible.
TEST(CreateProviderClient, EntriesMapToVariantsAndBaseUrls) {
  struct Case {
    std::string name;
    std::string id;
    std::string protocol;
    std::string base_url;
    // This is the id of the chosen variant, written with underscores, not the configured id:
    // "kimi-cn" is expected as "moonshot_cn".
    std::string expected_id;
    // The base as stored in the record, after any rewriting, so a stray slash or blank makes the
    // row fail.
    std::string expected_base;
  };
  const std::string h = "http://127.0.0.1:9";
  // The rows for openai_compatible and moonshot show the base rewriting: h becomes h/v1, h/v1/
  // loses its slash, " h/api " is trimmed and becomes h/api/v1, and h/v1/x stays as it is because
  // /v1/ already occurs in it. An empty base stays empty for openai_compatible instead of turning
  // into "/v1", while openrouter fills in its public address. The openai, bigmodel and claude rows
  // keep a trailing slash.
  const std::vector<Case> cases = {
      {"openai protocol", "openai", "OpenAI", h + "/v1/", "openai", h + "/v1/"},
      {"OPENAI on another brand", "deepseek", "OPENAI", h, "openai", h},
      {"deepseek", "deepseek", "OpenAICompatible", h, "deepseek", h},
      {"environment provider", " deepseek-env ", "OpenAICompatible", h, "deepseek", h},
      {"deepseek over anthropic", "deepseek", "anthropic", h + "/anthropic", "claude", h + "/anthropic"},
      {"minimax whatever the protocol", "minimax-global", "OpenAICompatible", h, "minimax_global", h},
      {"minimax cn plan", "minimax-cn-plan", "", h, "minimax_cn_plan", h},
      {"moonshot plan over anthropic", "moonshot-cn-plan", "Anthropic", h, "moonshot_cn_plan", h},
      {"moonshot plan over chat completions", "moonshot-cn-plan", "OpenAICompatible", h, "openai_compatible",
       h + "/v1"},
      {"moonshot keeps /v1 and drops the slash", "moonshot-cn", "OpenAICompatible", h + "/v1/", "moonshot_cn",
       h + "/v1"},
      {"moonshot gets /v1", "moonshot-ai", "OpenAICompatible", " " + h + "/api ", "moonshot_ai",
       h + "/api/v1"},
      {"moonshot path with /v1/ further in", "kimi-cn", "OpenAICompatible", h + "/v1/x", "moonshot_cn",
       h + "/v1/x"},
      {"openrouter empty base", "openrouter", "OpenAICompatible", "", "openrouter",
       "https://openrouter.ai/api/v1"},
      {"openai compatible empty base", "openai-compatible", "OpenAICompatible", "", "openai_compatible", ""},
      {"protocol misspelt falls back to preset", "gemini", "open_ai", h, "gemini", h},
      {"unknown id and protocol", "my-proxy", "", h, "openai_compatible", h + "/v1"},
      {"unknown protocol, claude brand", "claude", "x", h, "claude", h},
      {"ollama preset", "ollama", "", h, "ollama", h},
      {"vllm", "vllm", "Vllm", h + "/v1", "openai_compatible", h + "/v1"},
      {"codex", "openai", "codex", h, "openai_compatible", h + "/v1"},
      {"bigmodel", "bigmodel-cn", "OpenAICompatible", h + "/api/paas/v4/", "bigmodel_cn",
       h + "/api/paas/v4/"},
      {"bigmodel plan", "bigmodel-cn-plan", "OpenAICompatible", h, "bigmodel_cn_plan", h},
      {"z-ai", "z-ai", "", h, "z_ai", h},
      {"z-ai plan", "z-ai-plan", "", h, "z_ai_plan", h},
      {"alibaba cn", "alibaba-cloud-cn", "", h, "alibaba_cloud_cn", h},
      {"alibaba sg", "alibaba-cloud-sg", "", h, "alibaba_cloud_sg", h},
      {"alibaba us", "alibaba-cloud-us", "", h, "alibaba_cloud_us", h},
      {"coding plan", "alibaba-cloud-coding-plan", "", h, "alibaba_cloud_coding_plan", h},
      {"xai", "xai", "", h, "xai", h},
      {"siliconflow", "siliconflow", "", h, "siliconflow", h},
      {"anthropic preset", "anthropic", "", h, "claude", h},
      {"moonshot ai plan", "moonshot-ai-plan", "", h, "moonshot_ai_plan", h},
      {"minimax cn", "minimax-cn", "", h, "minimax_cn", h},
      {"minimax global plan", "minimax-global-plan", "", h, "minimax_global_plan", h},
      {"minimax on its own host gets its Messages path", "minimax-cn", "", " https://api.minimaxi.com/v1/ ",
       "minimax_cn", "https://api.minimaxi.com/anthropic"},
      {"claude keeps its base as given", "anthropic", "", " https://api.minimaxi.com/v1/ ", "claude",
       " https://api.minimaxi.com/v1/ "},
  };
  for (const auto& c : cases) {
    const ProviderHandle handle = create_provider_client(values(c.id, c.protocol, c.base_url));
    EXPECT_EQ(handle.provider_id(), c.expected_id) << c.name;
    EXPECT_EQ(api_base_of(handle), c.expected_base) << c.name;
  }
}

// Vector equality compares count and order as well as the texts, so adding, removing or moving a
// variant has to be mirrored in this list.
TEST(CreateProviderClient, EveryVariantHasItsOwnIdAndRecordKind) {
  std::vector<std::string> ids;
  for (ProviderVariant v : all_provider_variants()) ids.emplace_back(provider_id(v));
  const std::vector<std::string> expected = {"claude",
                                             "gemini",
                                             "minimax_cn",
                                             "minimax_cn_plan",
                                             "minimax_global",
                                             "minimax_global_plan",
                                             "openai",
                                             "deepseek",
                                             "moonshot_cn",
                                             "moonshot_cn_plan",
                                             "moonshot_ai",
                                             "moonshot_ai_plan",
                                             "alibaba_cloud_cn",
                                             "alibaba_cloud_coding_plan",
                                             "alibaba_cloud_sg",
                                             "alibaba_cloud_us",
                                             "bigmodel_cn",
                                             "bigmodel_cn_plan",
                                             "siliconflow",
                                             "ollama",
                                             "xai",
                                             "z_ai",
                                             "z_ai_plan",
                                             "openai_compatible",
                                             "openrouter"};
  EXPECT_EQ(ids, expected);
}

// The rule is appended to the prompt with no separator, so "Be brief." (9 bytes) gives a prompt of
// 9 + 288 = 297 bytes. A missing prompt and an empty one both end up as the rule alone.
TEST(CreateProviderClient, ZhipuFamilyCarriesTheFormatRule) {
  // The rows below build their expected text from the same constant and would follow any edit of
  // it; this size check is what notices a changed length.
  EXPECT_EQ(kZhipuFormatRule.size(), 288u);
  struct Case {
    std::string name;
    std::optional<std::string> prompt;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no prompt", std::nullopt, std::string(kZhipuFormatRule)},
      {"empty prompt", "", std::string(kZhipuFormatRule)},
      {"prompt", "Be brief.", "Be brief." + std::string(kZhipuFormatRule)},
  };
  for (const auto& c : cases) {
    for (const std::string id : {"bigmodel-cn", "bigmodel-cn-plan", "z-ai", "z-ai-plan"}) {
      auto v = values(id, "", "http://127.0.0.1:9");
      v.system_prompt = c.prompt;
      EXPECT_EQ(create_provider_client(v).system_prompt(), c.expected) << c.name << " " << id;
    }
  }
  // Counterpart outside the family: with no prompt given, openai keeps none, so the rule is not
  // added for every brand.
  auto v = values("openai", "", "http://127.0.0.1:9");
  EXPECT_EQ(create_provider_client(v).system_prompt(), std::nullopt);
}

// The reasoner flag comes from the model name and is case-sensitive: "deepseek-r1" sets it,
// "DEEPSEEK-R1" and "Reasoner" do not.
TEST(CreateProviderClient, DeepseekReasonerAndSaturatedLimits) {
  struct Case {
    std::string model;
    bool reasoner;
  };
  const std::vector<Case> cases = {{"deepseek-reasoner", true},
                                   {"deepseek-r1", true},
                                   {"deepseek-chat", false},
                                   {"DEEPSEEK-R1", false},
                                   {"Reasoner", false}};
  for (const auto& c : cases) {
    auto v = values("deepseek", "", "http://127.0.0.1:9", c.model);
    // Larger than 4,294,967,295, the highest 32-bit unsigned value, so it must be clamped to that;
    // plain truncation would leave 705,032,704. The next two limits fit and must pass through
    // unchanged, the first of them exactly at the edge.
    v.output_max_tokens = 5'000'000'000;
    v.input_max_tokens = 4'294'967'295;
    v.context_window = 7;
    const ProviderHandle handle = create_provider_client(v);
    const auto* r = std::get_if<DeepseekClient>(&handle.record());
    ASSERT_NE(r, nullptr) << c.model;
    EXPECT_EQ(r->is_reasoner, c.reasoner) << c.model;
    EXPECT_EQ(r->max_tokens, 4'294'967'295u);
    EXPECT_EQ(r->input_max_tokens, 4'294'967'295u);
    EXPECT_EQ(r->context_window, 7u);
  }
}

// The sampling values set here differ on purpose from the 0.8 and 0.9 expected in the options:
// they must not reach the record, whereas the model and the prompt must.
TEST(CreateProviderClient, OllamaKeepsFixedOptions) {
  auto v = values("ollama", "Ollama", "http://127.0.0.1:11434", "llama");
  v.sampling.temperature = 0.1;
  v.sampling.top_p = 0.2;
  v.system_prompt = "P";
  const ProviderHandle handle = create_provider_client(v);
  ASSERT_TRUE(std::holds_alternative<OllamaClient>(handle.record()));
  // The parentheses around the expected value are needed because the preprocessor would split the
  // braced list at its commas.
  EXPECT_EQ(std::get<OllamaClient>(handle.record()),
            (OllamaClient{"http://127.0.0.1:11434", "llama", "P", OllamaOptions{0.8, 0.9, 40, 2048, 1.1}}));
}

// The protocol is fixed to "OpenAICompatible", so an entry with id "openai" produces the
// openai_compatible variant. Sampling values and limits are within range; a test that wants them
// repaired overwrites them.
config::RuntimeProviderConfigPartial entry(std::string id, std::string model) {
  config::RuntimeProviderConfigPartial e;
  e.provider_id = std::move(id);
  e.provider_protocol = "OpenAICompatible";
  e.model_name = std::move(model);
  e.base_url = "http://127.0.0.1:9/v1";
  e.api_key = "sk";
  e.sampling.temperature = 0.5;
  e.sampling.top_p = 0.9;
  e.output_max_tokens = 1000;
  return e;
}

// One cache serves all four lookups. The two that succeed, for models "a" and "c", leave one
// handle each, and the two that fail add nothing, hence the final size of 2.
TEST(ResolveProvider, ChoosesEntriesAndFillsDefaults) {
  // Values out of range are replaced, not rejected: temperature -0.5 becomes 0, top_p 0 becomes 1,
  // a token limit of 0 becomes 65536 and a NaN penalty becomes 0.
  auto odd = entry("openrouter", "a");
  odd.sampling.temperature = -0.5;
  odd.sampling.top_p = 0;
  odd.output_max_tokens = 0;
  odd.sampling.frequency_penalty = std::numeric_limits<double>::quiet_NaN();
  // The order matters: odd comes first among the openrouter entries, so it is the one a model
  // without its own entry falls back to. The two equal deepseek entries make that pair ambiguous.
  const std::vector<config::RuntimeProviderConfigPartial> entries = {
      odd, entry("openrouter", "b"), entry("deepseek", "x"), entry("deepseek", "x")};
  ProviderHandleCache cache;
  auto a = resolve_provider(cache, "openrouter", "a", entries, std::nullopt);
  ASSERT_TRUE(a) << a.error().message;
  const auto& ra = std::get<ChatCompletionsClient>((*a)->record());
  EXPECT_EQ(ra.sampling.temperature, 0);
  EXPECT_EQ(ra.sampling.top_p, 1);
  EXPECT_EQ(ra.max_tokens, 65536u);
  EXPECT_EQ(ra.sampling.frequency_penalty, 0);

  // A model no entry names takes the first entry of the provider, with the requested model.
  auto other = resolve_provider(cache, "openrouter", "c", entries, std::nullopt);
  ASSERT_TRUE(other);
  EXPECT_EQ(std::get<ChatCompletionsClient>((*other)->record()).model, "c");
  // Temperature 0 shows that the settings came from odd; entry "b" would have given 0.5.
  EXPECT_EQ(std::get<ChatCompletionsClient>((*other)->record()).sampling.temperature, 0);

  auto dup = resolve_provider(cache, "deepseek", "x", entries, std::nullopt);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "Duplicate provider config for deepseek:x");
  // Without a single entry for the provider there is nothing to fall back to, so the lookup fails.
  auto missing = resolve_provider(cache, "xai", "g", entries, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Provider/model not configured: xai:g");
  EXPECT_EQ(cache.size(), 2u);
}

// A cached handle is reused when provider, model and prompt all match. A different prompt builds a
// new handle that takes the place of the old one under the same key.
TEST(ResolveProvider, CachesByKeyAndPrompt) {
  const std::vector<config::RuntimeProviderConfigPartial> entries = {entry("openai", "g"),
                                                                     entry("z-ai", "glm")};
  ProviderHandleCache cache;
  auto first = resolve_provider(cache, "openai", "g", entries, std::string("P"));
  auto again = resolve_provider(cache, "openai", "g", entries, std::string("P"));
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->get(), again->get());
  auto changed = resolve_provider(cache, "openai", "g", entries, std::nullopt);
  ASSERT_TRUE(changed);
  // The pointers can be compared because first still holds the replaced handle, so its address
  // cannot have been given to the new one.
  EXPECT_NE(changed->get(), first->get());
  EXPECT_EQ(cache.at({"openai", "g"}).get(), changed->get());
  // The Zhipu prompt never equals the requested one, so such handles are rebuilt every time.
  auto z1 = resolve_provider(cache, "z-ai", "glm", entries, std::string("P"));
  auto z2 = resolve_provider(cache, "z-ai", "glm", entries, std::string("P"));
  ASSERT_TRUE(z1 && z2);
  EXPECT_NE(z1->get(), z2->get());
}

// The rows share one state, and the successful one comes last so that the checks after the loop
// see the switched provider. An id without entries is reported here as "Provider not found",
// unlike the wording of resolve_provider.
TEST(FindProviderConfig, SwitchesOrFails) {
  AgentProviderState state;
  state.entries = {entry("openai", "g"), entry("deepseek", "x"), entry("deepseek", "x")};
  struct Case {
    std::string id;
    std::string model;
    std::string failure;  // empty: switched
  };
  const std::vector<Case> cases = {
      {"xai", "g", "Provider not found: xai"},
      {"deepseek", "x", "Duplicate provider config for deepseek:x"},
      {"openai", "g", ""},
  };
  for (const auto& c : cases) {
    auto r = find_provider_config(state, c.id, c.model);
    // Success is mapped to an empty string, so one comparison covers both outcomes.
    EXPECT_EQ(r ? std::string() : r.error().message, c.failure) << c.id;
  }
  EXPECT_EQ(state.provider_id, "openai");
  ASSERT_NE(state.handle, nullptr);
  // The state keeps the configured id "openai", while the handle reports the variant that the
  // entry's protocol led to.
  EXPECT_EQ(state.handle->provider_id(), "openai_compatible");
  AgentProviderState empty;
  auto r = find_provider_config(empty, "openai", "g");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Provider not found: openai");
}

}  // namespace
}  // namespace libdrov::llm::models
