#include "catalogue/config_llm_provider.h"

#include <utility>

#include "base/record/read.h"
#include "base/unicode.h"
#include "catalogue/catalogue_text.h"

namespace libdrov::catalogue {

namespace {

std::string trimmed(const std::string& text) { return std::string(base::unicode::trim(text)); }

// The preset of an entry, or none when its id is blank.
std::optional<LlmProviderPreset> normalise(const LlmProviderConfigPartial& entry) {
  LlmProviderPreset p;
  p.provider_id = trimmed(entry.provider_id);
  if (p.provider_id.empty()) return std::nullopt;
  p.provider_brand = trimmed(entry.provider_brand);
  p.provider_protocol = trimmed(entry.provider_protocol);
  p.base_url = trimmed(entry.base_url);
  p.api_key = trimmed(entry.api_key);
  p.model_name = trimmed(entry.model_name);
  p.provider_desc = trimmed(entry.provider_desc);
  if (p.provider_desc.empty()) p.provider_desc = p.provider_brand;
  p.provider_region = trimmed(entry.provider_region);
  p.provider_inc = trimmed(entry.provider_inc);
  return p;
}

ConfigProvidersToml compiled_presets() {
  auto doc = parse_provider_presets();
  if (!doc)
    detail::catalogue_fault(base::Error("ConfigProviders.toml must be valid TOML", std::move(doc.error())));
  return std::move(*doc);
}

}  // namespace

base::Result<ConfigProvidersToml> parse_provider_presets(std::string_view text) {
  auto doc = base::record::read_toml<ConfigProvidersToml>(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return std::move(*doc);
}

base::Result<ConfigProvidersToml> parse_provider_presets() {
  return parse_provider_presets(detail::catalogue_text("ConfigProviders.toml"));
}

std::vector<LlmProviderPreset> build_provider_preset_list(const ConfigProvidersToml& doc) {
  std::vector<LlmProviderPreset> list;
  for (const LlmProviderConfigPartial& entry : doc.llm_provider_list) {
    auto preset = normalise(entry);
    if (!preset) continue;
    bool replaced = false;
    for (LlmProviderPreset& existing : list) {
      if (existing.provider_id == preset->provider_id) {
        existing = std::move(*preset);
        replaced = true;
        break;
      }
    }
    if (!replaced) list.push_back(std::move(*preset));
  }
  return list;
}

ProviderPresetMap build_provider_preset_map(const ConfigProvidersToml& doc) {
  ProviderPresetMap map;
  for (const LlmProviderConfigPartial& entry : doc.llm_provider_list) {
    if (auto preset = normalise(entry)) {
      std::string id = preset->provider_id;
      map.insert_or_assign(std::move(id), std::move(*preset));
    }
  }
  return map;
}

const ProviderPresetMap& provider_preset_map() {
  static const ProviderPresetMap kMap = build_provider_preset_map(compiled_presets());
  return kMap;
}

const std::vector<LlmProviderPreset>& provider_preset_list() {
  static const std::vector<LlmProviderPreset> kList = build_provider_preset_list(compiled_presets());
  return kList;
}

std::optional<LlmProviderPreset> find_provider_preset(std::string_view provider_id) {
  const std::string_view id = base::unicode::trim(provider_id);
  if (id.empty()) return std::nullopt;
  const ProviderPresetMap& map = provider_preset_map();
  if (auto it = map.find(std::string(id)); it != map.end()) return provider_preset_clone(it->second);
  return std::nullopt;
}

LlmProviderPreset provider_preset_clone(const LlmProviderPreset& preset) { return preset; }

}  // namespace libdrov::catalogue
