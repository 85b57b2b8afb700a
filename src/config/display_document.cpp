/*
 * Builds the configuration view's JSON in insertion order from small helpers, one for the runtime
 * settings and one for each provider entry. Secrets are masked while values are copied in, so the
 * document never holds the raw ones and the caller's config stays untouched.
 */
#include "config/display_document.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/json/write.h"
#include "base/version.h"
#include "config/masking.h"

namespace libdrov::config {
namespace {

using nlohmann::ordered_json;

// Leaves the key out when the value is absent, whereas or_null keeps the key with a null.
template <typename T>
void put_present(ordered_json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

template <typename T>
ordered_json or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// JSON has no spelling for NaN or infinity, so an infinite top_p is shown as null.
ordered_json finite_or_null(double value) {
  return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr);
}

ordered_json runtime_object(const RuntimeConfig& runtime) {
  ordered_json object = ordered_json::object();
  put_present(object, "code_highlight_theme", runtime.code_highlight_theme);
  put_present(object, "code_diff_theme", runtime.code_diff_theme);
  put_present(object, "mermaid_preview_enabled", runtime.mermaid_preview_enabled);
  put_present(object, "default_provider_id", runtime.default_provider_id);
  put_present(object, "default_model_id", runtime.default_model_id);
  put_present(object, "language", runtime.language);
  put_present(object, "is_welcome_wizard_done", runtime.is_welcome_wizard_done);
  put_present(object, "disabled_skills", runtime.disabled_skills);
  put_present(object, "default_rule_id", runtime.default_rule_id);
  return object;
}

// Each inner pair starts with a string, which makes the JSON library build an object rather than
// an array of arrays. A new field that can carry a secret has to go through a masking call here.
ordered_json provider_object(const RuntimeProviderConfigPartial& entry) {
  return ordered_json{
      {"provider_brand", entry.provider_brand},
      {"provider_protocol", entry.provider_protocol},
      {"provider_id", entry.provider_id},
      {"model_id", entry.model_id},
      {"model_name", entry.model_name},
      {"base_url", mask_url_query(entry.base_url)},
      {"api_key", mask_secret_value(entry.api_key)},
      {"provider_desc", entry.provider_desc},
      {"is_stream_enable", entry.is_stream_enable},
      {"context_window", entry.context_window},
      {"input_max_tokens", entry.input_max_tokens},
      {"output_max_tokens", entry.output_max_tokens},
      {"temperature", finite_or_null(entry.sampling.temperature)},
      {"top_p", finite_or_null(entry.sampling.top_p)},
      {"frequency_penalty", finite_or_null(entry.sampling.frequency_penalty)},
      {"presence_penalty", finite_or_null(entry.sampling.presence_penalty)},
      {"modalities_input", entry.modalities_input},
      {"modalities_output", entry.modalities_output},
  };
}

}  // namespace

std::string app_config_display_json(const AppConfig& config) {
  ordered_json providers = ordered_json::array();
  for (const RuntimeProviderConfigPartial& entry : config.providers)
    providers.push_back(provider_object(entry));
  // Starts as an explicit object so that a configuration without servers shows {} and not null;
  // the providers array likewise shows [].
  ordered_json servers = ordered_json::object();
  for (const auto& [name, entry] : config.mcp_servers) {
    // Masking comes before serialising, while the server's fields are still separate. Servers
    // appear in the map's own iteration order, which is not promised.
    servers[name] = write_mcp_server_config(McpServerConfig{mask_mcp_server_for_display(entry)});
  }
  // The default provider appears twice: when unset, the runtime object omits it while the top
  // level shows null.
  ordered_json document{
      {"version", std::string(base::kVersion)},
      {"runtime", runtime_object(config.runtime)},
      {"code_highlight_theme", or_null(config.code_highlight_theme)},
      {"code_diff_theme", or_null(config.code_diff_theme)},
      {"providers", std::move(providers)},
      {"default_provider_id", or_null(config.runtime.default_provider_id)},
      {"mcp_servers", std::move(servers)},
  };
  return base::json::write(document);
}

}  // namespace libdrov::config
