/*
 * Checks how provider presets are read from TOML, normalised, listed and looked up. Parsing gives
 * a document, from which a list in text order and a map by id are built separately; both have to
 * apply the same rules for blank and repeated ids. The first two tests use the shipped presets
 * through the list, the map and the finder, and the last two feed in small texts of their own.
 */
#include "catalogue/config_llm_provider.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace libdrov::catalogue {
namespace {

TEST(ProviderPresets, ListHoldsTheShippedPresetsInTextOrder) {
  // The order is part of the check, so a preset added to the shipped text has to be put at the
  // same place here.
  const std::vector<std::string> ids = {"alibaba-cloud-coding-plan",
                                        "alibaba-cloud-cn",
                                        "alibaba-cloud-sg",
                                        "alibaba-cloud-us",
                                        "anthropic",
                                        "deepseek",
                                        "gemini",
                                        "bigmodel-cn",
                                        "bigmodel-cn-plan",
                                        "z-ai",
                                        "z-ai-plan",
                                        "minimax-cn",
                                        "minimax-cn-plan",
                                        "minimax-global",
                                        "minimax-global-plan",
                                        "moonshot-cn",
                                        "moonshot-cn-plan",
                                        "moonshot-ai",
                                        "moonshot-ai-plan",
                                        "ollama",
                                        "openai",
                                        "openai-compatible",
                                        "openrouter",
                                        "siliconflow",
                                        "vllm",
                                        "xai"};
  std::vector<std::string> listed;
  for (const LlmProviderPreset& p : provider_preset_list()) {
    listed.push_back(p.provider_id);
    // No shipped preset may carry a key.
    EXPECT_EQ(p.api_key, "") << p.provider_id;
    EXPECT_FALSE(p.provider_desc.empty()) << p.provider_id;
    // The list and the map have to hold the same record for an id; with the equal sizes checked
    // below, neither can hold more than the other.
    EXPECT_EQ(provider_preset_map().at(p.provider_id), p);
  }
  EXPECT_EQ(listed, ids);
  EXPECT_EQ(provider_preset_map().size(), ids.size());
}

TEST(ProviderPresets, FindsPresetsByExactTrimmedId) {
  struct Case {
    std::string input;
    std::optional<std::string> protocol;
  };
  // The id is trimmed but its case is kept, so "OpenAI" finds nothing, while model names are
  // matched without regard to case. An id with "-env" added isn't a preset either, although the
  // model lookup accepts such a form before a colon.
  const std::vector<Case> cases = {
      {"openai", "OpenAI"},
      {"  openai \t", "OpenAI"},
      {"openai-compatible", "OpenAICompatible"},
      {"vllm", "Vllm"},
      {"moonshot-cn-plan", "Anthropic"},
      {"OpenAI", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"openai-env", std::nullopt},
  };
  for (const Case& c : cases) {
    auto found = find_provider_preset(c.input);
    EXPECT_EQ(found.has_value(), c.protocol.has_value()) << c.input;
    // Tests both sides, so that a mismatch reported by the line above doesn't lead to reading an
    // empty optional.
    if (found && c.protocol) {
      EXPECT_EQ(found->provider_protocol, *c.protocol) << c.input;
    }
  }
  // Values go by position, so a field inserted in the middle of the struct would shift them. The
  // empty fifth one is the key.
  const LlmProviderPreset openrouter{"openrouter",
                                     "OpenRouter",
                                     "OpenAICompatible",
                                     "https://openrouter.ai/api/v1",
                                     "",
                                     "anthropic/claude-3.5-sonnet",
                                     "OpenRouter - Unified LLM API",
                                     "global",
                                     "OpenRouter"};
  EXPECT_EQ(find_provider_preset("openrouter"), openrouter);
  auto copy = find_provider_preset("openai");
  // Changes the returned record only; the next search has to give the shipped address again.
  copy->base_url = "changed";
  EXPECT_NE(find_provider_preset("openai")->base_url, "changed");
  EXPECT_EQ(find_provider_preset("openai")->base_url, find_provider_preset("openai-compatible")->base_url);
}

TEST(ProviderPresets, NormalisesEntries) {
  // Covers trimming, an unknown key, a blank id and a repeated id in one text. The second "a"
  // comes after "b" on purpose, to show which place in the list the repeated id keeps.
  const std::string text =
      "llm_provider_version = 1\n"
      "[[llm_provider_list]]\nprovider_id = '  a  '\nprovider_brand = ' Brand A '\nbase_url = ' http://a '\n"
      "unknown = [1, 2]\n"
      "[[llm_provider_list]]\nprovider_id = '   '\nprovider_brand = 'dropped'\n"
      "[[llm_provider_list]]\nprovider_id = 'b'\nprovider_desc = 'first b'\n"
      "[[llm_provider_list]]\nprovider_id = 'a'\nprovider_desc = ' later a '\nprovider_region = 'cn'\n"
      "[[llm_provider_list]]\nprovider_id = 'c'\n";
  auto doc = parse_provider_presets(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().chain();
  const LlmProviderPreset first_a{"a", "Brand A", "", "http://a", "", "", "Brand A", "", ""};
  // The brand and address of the first "a" are gone: a later entry replaces the whole record and
  // isn't merged into it.
  const LlmProviderPreset later_a{"a", "", "", "", "", "", "later a", "cn", ""};
  const LlmProviderPreset b{"b", "", "", "", "", "", "first b", "", ""};
  const LlmProviderPreset c{"c", "", "", "", "", "", "", "", ""};
  // The order is a, b, c: the replaced record stays where its id first appeared, and the entry
  // with the blank id is dropped without an error.
  EXPECT_EQ(build_provider_preset_list(*doc), (std::vector<LlmProviderPreset>{later_a, b, c}));
  EXPECT_EQ(build_provider_preset_map(*doc), (ProviderPresetMap{{"a", later_a}, {"b", b}, {"c", c}}));
  // Makes sure the two versions of "a" really differ; otherwise the checks above would pass no
  // matter which entry won.
  EXPECT_NE(first_a, later_a);
}

TEST(ProviderPresets, ReadingFailures) {
  struct Case {
    std::string text;
    std::string failure;
  };
  // The chain starts with the parser's own text here. Unlike the model readers, this one puts no
  // sentence naming a file in front.
  const std::vector<Case> cases = {
      {"[[llm_provider_list]]\nprovider_id = 1\n",
       "TOML parse error at line 2, column 15\n  |\n2 | provider_id = 1\n  |               ^\n"
       "invalid type: integer `1`, expected a string\n"},
      {"llm_provider_list = 'x'\n",
       "TOML parse error at line 1, column 21\n  |\n1 | llm_provider_list = 'x'\n  |                     "
       "^^^\n"
       "invalid type: string \"x\", expected a sequence\n"},
  };
  for (const Case& c : cases) {
    auto doc = parse_provider_presets(c.text);
    ASSERT_FALSE(doc.has_value()) << c.text;
    EXPECT_EQ(doc.error().chain(), c.failure);
  }
}

}  // namespace
}  // namespace libdrov::catalogue
