// The provider presets of the compiled-in ConfigProviders.toml: one record per known provider with
// its wire protocol, base URL, default model and display texts. The map and the list are each
// built once per process on first use (concurrent first callers wait) and read without locks
// afterwards; lookups hand out copies the caller owns. Any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/record/field.h"

namespace libdrov::catalogue {

// One `[[llm_provider_list]]` entry as written: every key optional (empty text when absent).
struct LlmProviderConfigPartial {
  std::string provider_id;
  std::string provider_protocol;
  std::string provider_inc;
  std::string provider_brand;
  std::string base_url;
  std::string model_name;
  std::string api_key;
  std::string provider_desc;
  std::string provider_region;

  static constexpr auto kRecord = base::record::describe<LlmProviderConfigPartial>(
      "struct LlmProviderConfigPartial",
      base::record::field("provider_id", &LlmProviderConfigPartial::provider_id).or_default(),
      base::record::field("provider_protocol", &LlmProviderConfigPartial::provider_protocol).or_default(),
      base::record::field("provider_inc", &LlmProviderConfigPartial::provider_inc).or_default(),
      base::record::field("provider_brand", &LlmProviderConfigPartial::provider_brand).or_default(),
      base::record::field("base_url", &LlmProviderConfigPartial::base_url).or_default(),
      base::record::field("model_name", &LlmProviderConfigPartial::model_name).or_default(),
      base::record::field("api_key", &LlmProviderConfigPartial::api_key).or_default(),
      base::record::field("provider_desc", &LlmProviderConfigPartial::provider_desc).or_default(),
      base::record::field("provider_region", &LlmProviderConfigPartial::provider_region).or_default());
};

// The document; `llm_provider_version` and every other key are skipped.
struct ConfigProvidersToml {
  std::vector<LlmProviderConfigPartial> llm_provider_list;
  static constexpr auto kRecord = base::record::describe<ConfigProvidersToml>(
      "struct ConfigProvidersToml",
      base::record::field("llm_provider_list", &ConfigProvidersToml::llm_provider_list).or_default());
};

// A normalised preset: every field trimmed, `provider_id` never empty, `provider_desc` the brand
// when it was blank.
struct LlmProviderPreset {
  std::string provider_id;
  std::string provider_brand;
  std::string provider_protocol;
  std::string base_url;
  std::string api_key;
  std::string model_name;
  std::string provider_desc;
  std::string provider_region;
  std::string provider_inc;

  // For writing a preset (the listing the front end shows).
  static constexpr auto kRecord = base::record::describe<LlmProviderPreset>(
      "struct LlmProviderPreset", base::record::field("provider_id", &LlmProviderPreset::provider_id),
      base::record::field("provider_brand", &LlmProviderPreset::provider_brand),
      base::record::field("provider_protocol", &LlmProviderPreset::provider_protocol),
      base::record::field("base_url", &LlmProviderPreset::base_url),
      base::record::field("api_key", &LlmProviderPreset::api_key),
      base::record::field("model_name", &LlmProviderPreset::model_name),
      base::record::field("provider_desc", &LlmProviderPreset::provider_desc),
      base::record::field("provider_region", &LlmProviderPreset::provider_region),
      base::record::field("provider_inc", &LlmProviderPreset::provider_inc));

  friend bool operator==(const LlmProviderPreset&, const LlmProviderPreset&) = default;
};

using ProviderPresetMap = std::unordered_map<std::string, LlmProviderPreset>;

// Reads the compiled-in text (or `text`); the failure is the TOML reader's.
base::Result<ConfigProvidersToml> parse_provider_presets();
base::Result<ConfigProvidersToml> parse_provider_presets(std::string_view text);

// The presets of a document in text order: entries with a blank id dropped, a later entry with an
// id already seen taking the earlier one's place.
std::vector<LlmProviderPreset> build_provider_preset_list(const ConfigProvidersToml& doc);
// The same presets keyed by id (a later entry replaces the earlier one).
ProviderPresetMap build_provider_preset_map(const ConfigProvidersToml& doc);

// The process-wide values of the compiled-in text, shared and read-only. A text that does not read
// is a fault of the build: "ConfigProviders.toml must be valid TOML" is logged and the process aborts.
const ProviderPresetMap& provider_preset_map();
const std::vector<LlmProviderPreset>& provider_preset_list();

// The preset whose id equals the trimmed argument byte for byte, or none (also for a blank id).
std::optional<LlmProviderPreset> find_provider_preset(std::string_view provider_id);

LlmProviderPreset provider_preset_clone(const LlmProviderPreset& preset);

}  // namespace libdrov::catalogue
