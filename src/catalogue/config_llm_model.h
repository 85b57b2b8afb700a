// The model catalogue of the compiled-in ConfigModels.toml, completed from the model defaults, and
// the lookups that turn a model name (any case, blanks around it, a related name, or a provider id,
// a colon and a name) into a full model record. Each structure is built once per process on first
// use (concurrent first callers wait) and read without locks afterwards; lookups never fail, never
// touch the disk and hand out copies the caller owns. Any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/record/field.h"
#include "catalogue/config_llm_default.h"

namespace libdrov::catalogue {

// One entry of `llm_model_list` as written; every key optional, unknown keys ignored.
struct LlmModelConfigPartial {
  std::optional<std::string> model_id;
  std::optional<std::string> model_name;
  std::vector<std::string> related_model_name_list;
  std::optional<std::string> model_note;
  std::optional<std::string> provider_inc;
  std::optional<bool> is_stream_enable;
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> input_max_tokens;
  std::optional<std::uint64_t> output_max_tokens;
  SamplingOverrides sampling;

  static constexpr auto kRecord = base::record::describe<LlmModelConfigPartial>(
      "struct LlmModelConfigPartial",
      base::record::field("model_id", &LlmModelConfigPartial::model_id).or_default(),
      base::record::field("model_name", &LlmModelConfigPartial::model_name).or_default(),
      base::record::field("related_model_name_list", &LlmModelConfigPartial::related_model_name_list)
          .alias("included_model_name_list")
          .or_default(),
      base::record::field("model_note", &LlmModelConfigPartial::model_note).or_default(),
      base::record::field("provider_inc", &LlmModelConfigPartial::provider_inc).or_default(),
      base::record::field("is_stream_enable", &LlmModelConfigPartial::is_stream_enable).or_default(),
      base::record::field("context_window", &LlmModelConfigPartial::context_window).or_default(),
      base::record::field("input_max_tokens", &LlmModelConfigPartial::input_max_tokens).or_default(),
      base::record::field("output_max_tokens", &LlmModelConfigPartial::output_max_tokens).or_default(),
      base::record::field("temperature", &LlmModelConfigPartial::sampling, &SamplingOverrides::temperature)
          .read_with<CatalogueNumberField>()
          .or_default(),
      base::record::field("top_p", &LlmModelConfigPartial::sampling, &SamplingOverrides::top_p)
          .read_with<CatalogueNumberField>()
          .or_default(),
      base::record::field("frequency_penalty", &LlmModelConfigPartial::sampling,
                          &SamplingOverrides::frequency_penalty)
          .read_with<CatalogueNumberField>()
          .or_default(),
      base::record::field("presence_penalty", &LlmModelConfigPartial::sampling,
                          &SamplingOverrides::presence_penalty)
          .read_with<CatalogueNumberField>()
          .or_default());
};

// The document; `llm_model_version` and every other key are ignored.
struct ConfigModelsToml {
  std::vector<LlmModelConfigPartial> llm_model_list;
  static constexpr auto kRecord = base::record::describe<ConfigModelsToml>(
      "struct ConfigModelsToml",
      base::record::field("llm_model_list", &ConfigModelsToml::llm_model_list).or_default());
};

// A completed model record. `model_id` is the catalogue key (trimmed, lower case), empty in a
// record made of the defaults; `related_model_name_list` is never empty for a catalogue record.
struct LlmModelConfig {
  std::string model_id;
  std::vector<std::string> related_model_name_list;
  std::optional<std::string> model_note;
  std::optional<std::string> provider_inc;
  std::uint64_t context_window = 0;
  std::uint64_t input_max_tokens = 0;
  std::uint64_t output_max_tokens = 0;
  SamplingSettings sampling;
  bool is_stream_enable = false;

  // For writing a record (the model presets the front end lists).
  static constexpr auto kRecord = base::record::describe<LlmModelConfig>(
      "struct LlmModelConfig", base::record::field("model_id", &LlmModelConfig::model_id),
      base::record::field("related_model_name_list", &LlmModelConfig::related_model_name_list),
      base::record::field("model_note", &LlmModelConfig::model_note),
      base::record::field("provider_inc", &LlmModelConfig::provider_inc),
      base::record::field("context_window", &LlmModelConfig::context_window),
      base::record::field("input_max_tokens", &LlmModelConfig::input_max_tokens),
      base::record::field("output_max_tokens", &LlmModelConfig::output_max_tokens),
      base::record::field("temperature", &LlmModelConfig::sampling, &SamplingSettings::temperature),
      base::record::field("top_p", &LlmModelConfig::sampling, &SamplingSettings::top_p),
      base::record::field("frequency_penalty", &LlmModelConfig::sampling,
                          &SamplingSettings::frequency_penalty),
      base::record::field("presence_penalty", &LlmModelConfig::sampling, &SamplingSettings::presence_penalty),
      base::record::field("is_stream_enable", &LlmModelConfig::is_stream_enable));

  friend bool operator==(const LlmModelConfig&, const LlmModelConfig&) = default;
};

using ModelCatalogueMap = std::unordered_map<std::string, LlmModelConfig>;
// Lower-case name (every catalogue key and every related name) to the catalogue key it designates.
using ModelAliasIndex = std::unordered_map<std::string, std::string>;

// A catalogue with the order in which its keys first appeared in the text.
struct ModelCatalogue {
  ModelCatalogueMap records;
  std::vector<std::string> keys_in_order;
};

// Builds a catalogue from a models text and the defaults: blank identifiers are dropped, related
// names trimmed and deduplicated without regard to case, blank notes and makers made absent, a
// later entry with the same key replaces the earlier record. Fails with "ConfigModels.toml must be
// valid TOML" and the reader's failure.
base::Result<ModelCatalogue> build_model_catalogue(std::string_view models_text,
                                                   const LlmModelDefuaultConfig& defaults);

// The alias index of a catalogue, the same on every run: every key first, then the related names,
// each in catalogue order; a name entered once keeps its first record.
ModelAliasIndex build_model_alias_index(const ModelCatalogue& catalogue);

// The process-wide structures of the compiled-in texts, shared and read-only. A text that does not
// read is a fault of the build: it is logged and the process aborts.
const ModelCatalogueMap& model_catalogue();
const ModelAliasIndex& model_alias_index();

// The record whose key equals the name trimmed and lower-cased, or none.
std::optional<LlmModelConfig> find_model_by_id(std::string_view name);
// The catalogue key the name designates through the alias index, also when it is written as a
// provider id (a preset's, or one ending in "-env"), a colon and a name; none for blank names.
std::optional<std::string> resolve_provider_model(std::string_view name);
// The catalogue record for the name, else `default_model_info` of the trimmed name.
LlmModelConfig resolve_model_info(std::string_view name);
// A record of the defaults with an empty `model_id` and the trimmed name as its only related name
// (none when the name is blank).
LlmModelConfig default_model_info(std::string_view name);
// The largest content of one tool call for a model: floor(output_max_tokens x 1.2), at least 1,
// from the model's catalogue record or, without a name or for an unknown one, from the defaults.
// Whatever precedes the first ":" of the name is dropped.
std::uint64_t tool_chunk_limit(std::optional<std::string_view> model_name);
// floor(output_limit x 1.2) saturating at the u64 maximum, at least 1.
std::uint64_t chunk_limit_of(std::uint64_t output_limit);

LlmModelConfig model_record_clone(const LlmModelConfig& record);

// Every record of `catalogue`, ordered by maker (`provider_inc`, none counting as "") and then by
// model id, both compared byte by byte.
std::vector<LlmModelConfig> model_presets_in_order(const ModelCatalogueMap& catalogue);

}  // namespace libdrov::catalogue
