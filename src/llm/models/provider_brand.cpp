/*
 * Normalises a text, then searches a small constant table for an exact match. The two parsers
 * normalise differently: brands keep their hyphens, while protocols turn separators into single
 * blanks. Table names must therefore be written in the form their own parser produces, or they
 * can't match.
 */
#include "llm/models/provider_brand.h"

#include <array>
#include <string>
#include <utility>

#include "base/unicode.h"

namespace libdrov::llm::models {
namespace {

// The declared size must equal the number of rows. A spare slot would hold an empty name with the
// first brand, so blank input would come back as OpenAi instead of Unknown.
constexpr std::array<std::pair<std::string_view, ProviderBrand>, 32> kBrandTexts{{
    {"openai", ProviderBrand::OpenAi},
    {"openai-compatible", ProviderBrand::OpenAiCompatible},
    {"openaicompatible", ProviderBrand::OpenAiCompatible},
    {"claude", ProviderBrand::Claude},
    {"anthropic", ProviderBrand::Claude},
    {"gemini", ProviderBrand::Gemini},
    {"moonshot-cn", ProviderBrand::MoonshotCn},
    {"kimi-cn", ProviderBrand::MoonshotCn},
    {"moonshot-cn-plan", ProviderBrand::MoonshotCnPlan},
    {"moonshot-ai", ProviderBrand::MoonshotAi},
    {"kimi-global", ProviderBrand::MoonshotAi},
    {"moonshot-ai-plan", ProviderBrand::MoonshotAiPlan},
    {"bigmodel-cn", ProviderBrand::BigmodelCn},
    {"zhipuai", ProviderBrand::BigmodelCn},
    {"bigmodel-cn-plan", ProviderBrand::BigmodelCnPlan},
    {"bigmodel-plan", ProviderBrand::BigmodelCnPlan},
    {"z-ai", ProviderBrand::ZAi},
    {"z-ai-plan", ProviderBrand::ZAiPlan},
    {"minimax-cn", ProviderBrand::MinimaxCn},
    {"minimax-cn-plan", ProviderBrand::MinimaxCnPlan},
    {"minimax-global", ProviderBrand::MinimaxGlobal},
    {"minimax-global-plan", ProviderBrand::MinimaxGlobalPlan},
    {"deepseek", ProviderBrand::Deepseek},
    {"alibaba-cloud-cn", ProviderBrand::AlibabaCloudCn},
    {"alibaba-cloud-sg", ProviderBrand::AlibabaCloudSg},
    {"alibaba-cloud-us", ProviderBrand::AlibabaCloudUs},
    {"alibaba-cloud-coding-plan", ProviderBrand::AlibabaCloudCodingPlan},
    {"ollama", ProviderBrand::Ollama},
    {"vllm", ProviderBrand::Vllm},
    {"xai", ProviderBrand::Xai},
    {"siliconflow", ProviderBrand::Siliconflow},
    {"openrouter", ProviderBrand::Openrouter},
}};

// The size rule of the brand table holds here too. A name of two words would have to be written
// with one blank between them, not a hyphen.
constexpr std::array<std::pair<std::string_view, ProviderProtocol>, 7> kProtocolTexts{{
    {"openai", ProviderProtocol::OpenAi},
    {"openaicompatible", ProviderProtocol::OpenAiCompatible},
    {"anthropic", ProviderProtocol::Anthropic},
    {"gemini", ProviderProtocol::Gemini},
    {"codex", ProviderProtocol::Codex},
    {"ollama", ProviderProtocol::Ollama},
    {"vllm", ProviderProtocol::Vllm},
}};

}  // namespace

ProviderBrand parse_provider_brand(std::string_view text) {
  // Underscores aren't read as hyphens here: " Z-AI " matches "z-ai", while "z_ai" is Unknown.
  const std::string key = base::unicode::to_lower(base::unicode::trim(text));
  for (const auto& [name, brand] : kBrandTexts)
    if (key == name) return brand;
  return ProviderBrand::Unknown;
}

ProviderProtocol parse_provider_protocol(std::string_view text) {
  const std::string lowered = base::unicode::to_lower(base::unicode::trim(text));
  std::string key;
  // A separator is remembered and written when the next ordinary character comes, so runs shrink
  // to one blank and those at either end vanish: "_Codex_" becomes "codex" and matches, "open--ai"
  // becomes "open ai" and doesn't.
  bool gap = false;
  for (char c : lowered) {
    const bool blank =
        c == '-' || c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (blank) {
      gap = true;
      continue;
    }
    if (gap && !key.empty()) key += ' ';
    gap = false;
    key += c;
  }
  for (const auto& [name, protocol] : kProtocolTexts)
    if (key == name) return protocol;
  return ProviderProtocol::Unknown;
}

}  // namespace libdrov::llm::models
