// Provider entries (one selectable provider and model each) and the user configuration file
// drovane.json that lists them with the user's MCP servers. Every entry is completed from the
// model catalogue while it is read, so a read entry holds a value in every field. Reading is a
// pure function of the text; the lookups are safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/record/failure.h"
#include "base/record/field.h"
#include "base/record/reader.h"
#include "catalogue/sampling.h"
#include "config/mcp_config.h"

namespace libdrov::config {

// A completed entry; identified by "{provider_id}:{model_id}".
struct RuntimeProviderConfigPartial {
  std::string provider_brand;
  std::string provider_protocol;
  std::string provider_id;
  std::string model_id;
  std::string model_name;
  std::string base_url;
  std::string api_key;
  std::string provider_desc;
  bool is_stream_enable = false;
  std::uint64_t context_window = 0;
  std::uint64_t input_max_tokens = 0;
  std::uint64_t output_max_tokens = 0;
  catalogue::SamplingSettings sampling;
  std::string modalities_input = "Text";
  std::string modalities_output = "Text";

  // For writing an entry field by field; reading goes through ProviderEntryAsRead.
  static constexpr auto kRecord = base::record::describe<RuntimeProviderConfigPartial>(
      "struct RuntimeProviderConfigPartial",
      base::record::field("provider_brand", &RuntimeProviderConfigPartial::provider_brand),
      base::record::field("provider_protocol", &RuntimeProviderConfigPartial::provider_protocol),
      base::record::field("provider_id", &RuntimeProviderConfigPartial::provider_id),
      base::record::field("model_id", &RuntimeProviderConfigPartial::model_id),
      base::record::field("model_name", &RuntimeProviderConfigPartial::model_name),
      base::record::field("base_url", &RuntimeProviderConfigPartial::base_url),
      base::record::field("api_key", &RuntimeProviderConfigPartial::api_key),
      base::record::field("provider_desc", &RuntimeProviderConfigPartial::provider_desc),
      base::record::field("is_stream_enable", &RuntimeProviderConfigPartial::is_stream_enable),
      base::record::field("context_window", &RuntimeProviderConfigPartial::context_window),
      base::record::field("input_max_tokens", &RuntimeProviderConfigPartial::input_max_tokens),
      base::record::field("output_max_tokens", &RuntimeProviderConfigPartial::output_max_tokens),
      base::record::field("temperature", &RuntimeProviderConfigPartial::sampling,
                          &catalogue::SamplingSettings::temperature),
      base::record::field("top_p", &RuntimeProviderConfigPartial::sampling,
                          &catalogue::SamplingSettings::top_p),
      base::record::field("frequency_penalty", &RuntimeProviderConfigPartial::sampling,
                          &catalogue::SamplingSettings::frequency_penalty),
      base::record::field("presence_penalty", &RuntimeProviderConfigPartial::sampling,
                          &catalogue::SamplingSettings::presence_penalty),
      base::record::field("modalities_input", &RuntimeProviderConfigPartial::modalities_input),
      base::record::field("modalities_output", &RuntimeProviderConfigPartial::modalities_output));

  friend bool operator==(const RuntimeProviderConfigPartial&, const RuntimeProviderConfigPartial&) = default;
};

// A sampling value: any number, or a string holding a decimal float exactly as written.
struct ProviderNumberField {
  template <typename Src>
  static base::record::Read<double> read(Src& src) {
    return src.template scalar<double>("a float or integer",
                                       [](base::record::Found&& f) { return convert(f); });
  }
  static base::record::Read<double> convert(const base::record::Found& found);
};

// An entry as the file gives it, before completion: absent keys are empty texts or none.
struct ProviderEntryAsRead {
  std::string provider_brand;
  std::string provider_protocol;
  std::string provider_id;
  std::string model_id;
  std::string model_name;
  std::string base_url;
  std::string api_key;
  std::string provider_desc;
  std::optional<bool> is_stream_enable;
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> input_max_tokens;
  std::optional<std::uint64_t> output_max_tokens;
  catalogue::SamplingOverrides sampling;
  std::optional<std::string> modalities_input;
  std::optional<std::string> modalities_output;

  static constexpr auto kRecord = base::record::describe<ProviderEntryAsRead>(
      "struct RuntimeProviderConfigPartial",
      base::record::field("provider_brand", &ProviderEntryAsRead::provider_brand).or_default(),
      base::record::field("provider_protocol", &ProviderEntryAsRead::provider_protocol).or_default(),
      base::record::field("provider_id", &ProviderEntryAsRead::provider_id).or_default(),
      base::record::field("model_id", &ProviderEntryAsRead::model_id).or_default(),
      base::record::field("model_name", &ProviderEntryAsRead::model_name).or_default(),
      base::record::field("base_url", &ProviderEntryAsRead::base_url).or_default(),
      base::record::field("api_key", &ProviderEntryAsRead::api_key).or_default(),
      base::record::field("provider_desc", &ProviderEntryAsRead::provider_desc).or_default(),
      base::record::field("is_stream_enable", &ProviderEntryAsRead::is_stream_enable).or_default(),
      base::record::field("context_window", &ProviderEntryAsRead::context_window).or_default(),
      base::record::field("input_max_tokens", &ProviderEntryAsRead::input_max_tokens).or_default(),
      base::record::field("output_max_tokens", &ProviderEntryAsRead::output_max_tokens).or_default(),
      base::record::field("temperature", &ProviderEntryAsRead::sampling,
                          &catalogue::SamplingOverrides::temperature)
          .read_with<ProviderNumberField>()
          .or_default(),
      base::record::field("top_p", &ProviderEntryAsRead::sampling, &catalogue::SamplingOverrides::top_p)
          .read_with<ProviderNumberField>()
          .or_default(),
      base::record::field("frequency_penalty", &ProviderEntryAsRead::sampling,
                          &catalogue::SamplingOverrides::frequency_penalty)
          .read_with<ProviderNumberField>()
          .or_default(),
      base::record::field("presence_penalty", &ProviderEntryAsRead::sampling,
                          &catalogue::SamplingOverrides::presence_penalty)
          .read_with<ProviderNumberField>()
          .or_default(),
      base::record::field("modalities_input", &ProviderEntryAsRead::modalities_input).or_default(),
      base::record::field("modalities_output", &ProviderEntryAsRead::modalities_output).or_default());
};

// Trims the identifiers and modalities and fills every value the file left out from the model
// catalogue (or its defaults). Never fails; accepts any text.
RuntimeProviderConfigPartial complete_provider_entry(ProviderEntryAsRead entry);

// A list of entries (JSON array, TOML array or array of tables), each read as an object or an
// array of values and completed; anything else is a wrong type expecting "a sequence". For the
// `providers` field of a record: `field(...).read_with<ProviderEntryList>()`.
struct ProviderEntryList {
  template <typename Src>
  static base::record::Read<std::vector<RuntimeProviderConfigPartial>> read(Src& src);
};

// The user configuration file. A list or map that the file leaves out (or gives as null) is
// none, which is not the same as an empty one.
struct UserOverrideConfig {
  std::optional<std::vector<RuntimeProviderConfigPartial>> providers;
  std::optional<McpServerMap> mcp_servers;

  static constexpr auto kRecord = base::record::describe<UserOverrideConfig>(
      "struct UserOverrideConfig",
      base::record::field("providers", &UserOverrideConfig::providers).read_with<ProviderEntryList>(),
      base::record::field("mcp_servers", &UserOverrideConfig::mcp_servers)
          .read_with<McpServersField>()
          .alias("mcpServers"));
};

// Reads the whole user file; the failure holds the JSON reader's message and position.
base::Result<UserOverrideConfig> user_override_config_from_json(std::string_view text);

// One JSON entry (object or array) to a completed entry.
base::Result<RuntimeProviderConfigPartial> runtime_provider_entry_from_json(std::string_view text);

// The first entry whose provider_id and model_id equal the texts byte for byte.
std::optional<RuntimeProviderConfigPartial> find_provider_entry(
    std::span<const RuntimeProviderConfigPartial> entries, std::string_view provider_id,
    std::string_view model_id);

// The first entry whose provider_id and model_name equal the texts, ASCII case ignored.
std::optional<RuntimeProviderConfigPartial> find_provider_entry_ignore_case(
    std::span<const RuntimeProviderConfigPartial> entries, std::string_view provider_id,
    std::string_view model_name);

// A full copy of an entry (entries are plain values; this names the copy where callers need one).
inline RuntimeProviderConfigPartial provider_entry_clone(const RuntimeProviderConfigPartial& entry) {
  return entry;
}

// The entry's identifier "{provider_id}:{model_id}".
std::string provider_entry_key(const RuntimeProviderConfigPartial& entry);

// Writes a generic JSON value (objects in sorted key order) as the user file: two-space pretty
// JSON with no line end after it, through a sibling temporary file that replaces the file in one
// step; created with mode 0600, an existing file's mode kept. Fails with the system's error text.
base::Result<void> save_user_config_json(const nlohmann::json& document);

template <typename Src>
base::record::Read<std::vector<RuntimeProviderConfigPartial>> ProviderEntryList::read(Src& src) {
  std::vector<RuntimeProviderConfigPartial> out;
  auto r = src.seq("a sequence", [&](Src& e) -> base::record::Read<void> {
    auto entry = base::record::read_value<Src, ProviderEntryAsRead>(e);
    if (!entry) return std::unexpected(std::move(entry.error()));
    out.push_back(complete_provider_entry(std::move(*entry)));
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace libdrov::config
