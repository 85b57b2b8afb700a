// The model defaults of the compiled-in ConfigDefault.toml: the values that stand in for a model the
// catalogue does not hold. `model_defaults` parses the text once per process on first use
// (concurrent first callers wait) and hands out a shared read-only record; any thread may call it.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/record/failure.h"
#include "base/record/field.h"
#include "base/record/tree_source.h"
#include "catalogue/sampling.h"

namespace libdrov::catalogue {

// A catalogue number: a TOML integer (converted) or float (infinities and NaN kept). Any other
// kind fails with "expected int/float, got {}", the value shown as e.g. `String("0.5")`.
base::record::Read<double> catalogue_number(const base::record::Node& node);

// Field reader of the numbers of the model defaults and of the catalogue entries.
struct CatalogueNumberField {
  template <typename Src>
  static base::record::Read<double> read(Src& src) {
    if constexpr (std::is_same_v<Src, base::record::TreeSource>) {
      auto v = catalogue_number(src.current());
      if (!v) return std::unexpected(src.place(std::move(v.error())));
      return v;
    } else {
      return src.template scalar<double>(
          "a float or integer", [](base::record::Found&& f) { return catalogue_number(found_node(f)); });
    }
  }
  static base::record::Node found_node(const base::record::Found& found);
};

// The record's name reads Defuault: it is the name failure texts give it.
struct LlmModelDefuaultConfig {
  bool is_stream_enable = false;
  std::uint64_t context_window = 0;
  std::uint64_t input_max_tokens = 0;
  std::uint64_t output_max_tokens = 0;
  SamplingSettings sampling;

  static constexpr auto kRecord = base::record::describe<LlmModelDefuaultConfig>(
      "struct LlmModelDefuaultConfig",
      base::record::field("is_stream_enable", &LlmModelDefuaultConfig::is_stream_enable),
      base::record::field("context_window", &LlmModelDefuaultConfig::context_window),
      base::record::field("input_max_tokens", &LlmModelDefuaultConfig::input_max_tokens),
      base::record::field("output_max_tokens", &LlmModelDefuaultConfig::output_max_tokens),
      base::record::field("temperature", &LlmModelDefuaultConfig::sampling, &SamplingSettings::temperature)
          .read_with<CatalogueNumberField>(),
      base::record::field("top_p", &LlmModelDefuaultConfig::sampling, &SamplingSettings::top_p)
          .read_with<CatalogueNumberField>(),
      base::record::field("frequency_penalty", &LlmModelDefuaultConfig::sampling,
                          &SamplingSettings::frequency_penalty)
          .read_with<CatalogueNumberField>(),
      base::record::field("presence_penalty", &LlmModelDefuaultConfig::sampling,
                          &SamplingSettings::presence_penalty)
          .read_with<CatalogueNumberField>());

  friend bool operator==(const LlmModelDefuaultConfig&, const LlmModelDefuaultConfig&) = default;
};

// The document; `llm_model_version` and every other key are ignored.
struct ConfigDefaultToml {
  LlmModelDefuaultConfig llm_model_default;
  static constexpr auto kRecord = base::record::describe<ConfigDefaultToml>(
      "struct ConfigDefaultToml",
      base::record::field("llm_model_default", &ConfigDefaultToml::llm_model_default));
};

// Reads a defaults text; fails with "ConfigDefault.toml must be valid TOML" and the reader's failure.
base::Result<LlmModelDefuaultConfig> parse_model_defaults(std::string_view text);

// The defaults of the compiled-in text. A text that does not read is a fault of the build: it is
// logged and the process aborts.
const LlmModelDefuaultConfig& model_defaults();

}  // namespace libdrov::catalogue
