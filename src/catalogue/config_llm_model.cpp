#include "catalogue/config_llm_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include "base/record/read.h"
#include "base/unicode.h"
#include "catalogue/catalogue_text.h"
#include "catalogue/config_llm_provider.h"

namespace libdrov::catalogue {

namespace {

namespace unicode = base::unicode;

std::string folded(std::string_view name) { return unicode::to_lower(unicode::trim(name)); }

std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = unicode::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

LlmModelConfig complete(const LlmModelConfigPartial& entry, std::string key, std::string_view raw_id,
                        const LlmModelDefuaultConfig& defaults) {
  LlmModelConfig out;
  out.model_id = std::move(key);
  std::unordered_set<std::string> taken;
  for (const std::string& name : entry.related_model_name_list) {
    std::string_view t = unicode::trim(name);
    if (t.empty()) continue;
    std::string lower = unicode::to_lower(t);
    if (lower.empty() || !taken.insert(std::move(lower)).second) continue;
    out.related_model_name_list.emplace_back(t);
  }
  if (out.related_model_name_list.empty()) out.related_model_name_list.emplace_back(unicode::trim(raw_id));
  out.model_note = trimmed_or_absent(entry.model_note);
  out.provider_inc = trimmed_or_absent(entry.provider_inc);
  out.is_stream_enable = entry.is_stream_enable.value_or(defaults.is_stream_enable);
  out.context_window = entry.context_window.value_or(defaults.context_window);
  out.input_max_tokens = entry.input_max_tokens.value_or(defaults.input_max_tokens);
  out.output_max_tokens = entry.output_max_tokens.value_or(defaults.output_max_tokens);
  out.sampling = entry.sampling.over(defaults.sampling);
  return out;
}

const ModelCatalogue& built_catalogue() {
  static const ModelCatalogue kCatalogue = [] {
    const LlmModelDefuaultConfig& defaults = model_defaults();
    auto built = build_model_catalogue(detail::catalogue_text("ConfigModels.toml"), defaults);
    if (!built) detail::catalogue_fault(built.error());
    return std::move(*built);
  }();
  return kCatalogue;
}

}  // namespace

base::Result<ModelCatalogue> build_model_catalogue(std::string_view models_text,
                                                   const LlmModelDefuaultConfig& defaults) {
  auto doc = base::record::read_toml<ConfigModelsToml>(models_text);
  if (!doc) return base::fail("ConfigModels.toml must be valid TOML", std::move(doc.error()));
  ModelCatalogue out;
  for (const LlmModelConfigPartial& entry : doc->llm_model_list) {
    // `model_id` wins whenever it is present, even empty; `model_name` stands in only without it.
    const std::string_view raw = entry.model_id     ? std::string_view(*entry.model_id)
                                 : entry.model_name ? std::string_view(*entry.model_name)
                                                    : std::string_view();
    std::string key = folded(raw);
    if (key.empty()) continue;
    LlmModelConfig record = complete(entry, key, raw, defaults);
    auto [it, inserted] = out.records.try_emplace(key, record);
    if (inserted) {
      out.keys_in_order.push_back(std::move(key));
    } else {
      it->second = std::move(record);
    }
  }
  return out;
}

ModelAliasIndex build_model_alias_index(const ModelCatalogue& catalogue) {
  ModelAliasIndex index;
  // Identifiers claim their names before any related name can, so a name that is one model's id
  // and another's related name always designates the first.
  for (const std::string& key : catalogue.keys_in_order) index.try_emplace(key, key);
  for (const std::string& key : catalogue.keys_in_order) {
    for (const std::string& name : catalogue.records.at(key).related_model_name_list) {
      std::string lower = folded(name);
      if (!lower.empty()) index.try_emplace(std::move(lower), key);
    }
  }
  return index;
}

const ModelCatalogueMap& model_catalogue() { return built_catalogue().records; }

const ModelAliasIndex& model_alias_index() {
  static const ModelAliasIndex kIndex = build_model_alias_index(built_catalogue());
  return kIndex;
}

std::optional<LlmModelConfig> find_model_by_id(std::string_view name) {
  const std::string key = folded(name);
  if (key.empty()) return std::nullopt;
  const ModelCatalogueMap& catalogue = model_catalogue();
  if (auto it = catalogue.find(key); it != catalogue.end()) return model_record_clone(it->second);
  return std::nullopt;
}

std::optional<std::string> resolve_provider_model(std::string_view name) {
  const std::string_view trimmed = unicode::trim(name);
  if (trimmed.empty()) return std::nullopt;
  std::string candidates[2] = {unicode::to_lower(trimmed), {}};
  std::size_t count = 1;
  if (const auto colon = trimmed.find(':'); colon != std::string_view::npos) {
    const std::string_view provider = unicode::trim(trimmed.substr(0, colon));
    const std::string_view model = unicode::trim(trimmed.substr(colon + 1));
    if (!provider.empty() && !model.empty() &&
        (provider.ends_with("-env") || provider_preset_map().contains(std::string(provider)))) {
      std::string second = unicode::to_lower(model);
      if (!second.empty() && second != candidates[0]) candidates[count++] = std::move(second);
    }
  }
  const ModelAliasIndex& index = model_alias_index();
  for (std::size_t i = 0; i < count; ++i) {
    if (auto it = index.find(candidates[i]); it != index.end()) return it->second;
  }
  return std::nullopt;
}

LlmModelConfig resolve_model_info(std::string_view name) {
  const std::string_view trimmed = unicode::trim(name);
  if (trimmed.empty()) return default_model_info({});
  if (auto found = find_model_by_id(trimmed)) return std::move(*found);
  if (auto key = resolve_provider_model(trimmed)) {
    const ModelCatalogueMap& catalogue = model_catalogue();
    if (auto it = catalogue.find(*key); it != catalogue.end()) return model_record_clone(it->second);
  }
  return default_model_info(trimmed);
}

LlmModelConfig default_model_info(std::string_view name) {
  const LlmModelDefuaultConfig& d = model_defaults();
  LlmModelConfig out;
  const std::string_view trimmed = unicode::trim(name);
  if (!trimmed.empty()) out.related_model_name_list.emplace_back(trimmed);
  out.is_stream_enable = d.is_stream_enable;
  out.context_window = d.context_window;
  out.input_max_tokens = d.input_max_tokens;
  out.output_max_tokens = d.output_max_tokens;
  out.sampling = d.sampling;
  return out;
}

std::uint64_t chunk_limit_of(std::uint64_t output_limit) {
  const double scaled = std::floor(static_cast<double>(output_limit) * 1.2);
  // 2^64 is the first double beyond the u64 range.
  if (!(scaled < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  const auto limit = static_cast<std::uint64_t>(scaled);
  return limit < 1 ? 1 : limit;
}

std::uint64_t tool_chunk_limit(std::optional<std::string_view> model_name) {
  if (!model_name) return chunk_limit_of(model_defaults().output_max_tokens);
  std::string_view rest = *model_name;
  // Any prefix goes here, preset or not: the limit only needs the model part.
  if (const auto colon = rest.find(':'); colon != std::string_view::npos) rest = rest.substr(colon + 1);
  const auto key = resolve_provider_model(rest);
  if (!key || !model_catalogue().contains(*key)) return chunk_limit_of(model_defaults().output_max_tokens);
  return chunk_limit_of(resolve_model_info(*key).output_max_tokens);
}

LlmModelConfig model_record_clone(const LlmModelConfig& record) { return record; }

std::vector<LlmModelConfig> model_presets_in_order(const ModelCatalogueMap& catalogue) {
  std::vector<LlmModelConfig> records;
  records.reserve(catalogue.size());
  for (const auto& [key, record] : catalogue) records.push_back(record);
  std::ranges::sort(records, [](const LlmModelConfig& a, const LlmModelConfig& b) {
    const std::string_view maker_a = a.provider_inc ? std::string_view(*a.provider_inc) : std::string_view();
    const std::string_view maker_b = b.provider_inc ? std::string_view(*b.provider_inc) : std::string_view();
    if (maker_a != maker_b) return maker_a < maker_b;
    return std::string_view(a.model_id) < std::string_view(b.model_id);
  });
  return records;
}

}  // namespace libdrov::catalogue
