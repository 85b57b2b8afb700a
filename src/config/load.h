// The effective configuration: load_app_config builds an AppConfig afresh on every call from the
// compiled-in text, the user file, the runtime settings file and the environment, then settles
// the default provider and model and saves the runtime settings when loading changed them. Its
// only failure is a defect of the compiled-in text. Callable from any thread; loads, saves and
// the setters of this process serialise on runtime_file_mutex(), and those that write hold the
// file's edit lock (lock_runtime_file) against other processes from their read to their write.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/app_config.h"
#include "config/provider_entry.h"
#include "config/runtime_config.h"

namespace libdrov::config {

// One row of the environment provider table: the preset and the three variables it reads.
struct EnvProviderRow {
  std::string_view preset_id;
  std::string_view api_key_var;
  std::string_view base_url_var;
  std::string_view model_var;
};

// anthropic, openai, gemini, openrouter, in that order.
std::span<const EnvProviderRow> env_provider_rows();

// A provider id (never blank) and an optional model id.
struct ModelSelection {
  std::string provider_id;
  std::optional<std::string> model_id;
  friend bool operator==(const ModelSelection&, const ModelSelection&) = default;
};

// The selection an entry stands for; none when its trimmed provider id or model name is blank.
std::optional<ModelSelection> selection_from_provider_entry(const RuntimeProviderConfigPartial& entry);

// "Failed to parse embedded Config.toml" with the reader's failure as its cause.
base::Error embedded_config_parse_error(base::Error reader_failure);

// The environment entries for the current environment, in table order.
std::vector<RuntimeProviderConfigPartial> env_provider_entries();

base::Result<AppConfig> load_app_config();

// Saves the `runtime` of a loaded configuration (save_runtime_config of its settings).
base::Result<void> save_runtime_config(const AppConfig& config);

// Loads, applies `change` to the loaded runtime settings and saves them, holding
// runtime_file_mutex() and the file's edit lock throughout so no update of this process or of
// another is lost. Returns the edit lock's failure, the load's unchanged, or the save's. `change`
// must not throw, load or save (the locks are held).
template <typename F>
base::Result<void> update_runtime_settings(F change);

// update_runtime_settings for the settings functions of the front end, whose failures read
// "Failed to load config: {}" and "Failed to save runtime config: {}".
template <typename F>
base::Result<void> change_runtime_setting(F change);

// Sets default_rule_id to the trimmed id (absent when none or blank) and saves.
base::Result<void> set_default_rule_id(std::optional<std::string_view> rule_id);

// Sets disabled_skills to a copy of `skills` (absent when empty) and saves.
base::Result<void> set_disabled_skills(std::span<const std::string> skills);

namespace detail {
base::Result<void> update_runtime_settings_with(void (*change)(RuntimeConfig&, void*), void* context,
                                                bool label_failures = false);
}  // namespace detail

template <typename F>
base::Result<void> update_runtime_settings(F change) {
  return detail::update_runtime_settings_with([](RuntimeConfig& r, void* c) { (*static_cast<F*>(c))(r); },
                                              &change);
}

template <typename F>
base::Result<void> change_runtime_setting(F change) {
  return detail::update_runtime_settings_with([](RuntimeConfig& r, void* c) { (*static_cast<F*>(c))(r); },
                                              &change, true);
}

}  // namespace libdrov::config
