// The two words that steer which client a provider entry gets: the provider's brand, read from a
// provider id, and the wire protocol, read from a protocol text. Both read any text and never
// fail: a text they do not know is `Unknown`. Pure; any thread.
#pragma once

#include <string_view>

namespace libdrov::llm::models {

enum class ProviderBrand {
  OpenAi,
  OpenAiCompatible,
  Claude,
  Gemini,
  MoonshotCn,
  MoonshotCnPlan,
  MoonshotAi,
  MoonshotAiPlan,
  BigmodelCn,
  BigmodelCnPlan,
  ZAi,
  ZAiPlan,
  MinimaxCn,
  MinimaxCnPlan,
  MinimaxGlobal,
  MinimaxGlobalPlan,
  Deepseek,
  AlibabaCloudCn,
  AlibabaCloudSg,
  AlibabaCloudUs,
  AlibabaCloudCodingPlan,
  Ollama,
  Vllm,
  Xai,
  Siliconflow,
  Openrouter,
  Unknown,
};

enum class ProviderProtocol { OpenAi, OpenAiCompatible, Anthropic, Gemini, Codex, Ollama, Vllm, Unknown };

// Trimmed and lower-cased (Unicode), then matched whole against the provider ids and aliases.
ProviderBrand parse_provider_brand(std::string_view text);

// Trimmed, lower-cased, "-" and "_" read as blanks and runs of blanks joined into one, then matched
// whole: so "OpenAICompatible" is OpenAiCompatible while "openai-compatible" is Unknown.
ProviderProtocol parse_provider_protocol(std::string_view text);

}  // namespace libdrov::llm::models
