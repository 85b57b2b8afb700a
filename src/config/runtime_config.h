// The user's runtime settings (themes, language, default selection, rule and skills) and the
// file drovane-runtime.json that holds them. Reading is a pure function of the text; saving
// replaces the file whole through a sibling temporary file (mode 0600, synced before the rename),
// so a reader in any process sees the old file or the new one. Callable from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record/field.h"

namespace libdrov::config {

struct RuntimeConfig {
  std::optional<std::string> code_highlight_theme;
  std::optional<std::string> code_diff_theme;
  std::optional<bool> mermaid_preview_enabled;
  std::optional<std::string> default_provider_id;
  std::optional<std::string> default_model_id;
  std::optional<std::string> language;
  std::optional<bool> is_welcome_wizard_done;
  std::optional<std::vector<std::string>> disabled_skills;
  std::optional<std::string> default_rule_id;
  // Absolute paths of workspace skill directories whose MCP servers may start; absent: none.
  std::optional<std::vector<std::string>> trusted_skill_dirs;

  // Declared order is the order of the array form and of the file as written; every setting
  // may be left out in either form.
  static constexpr auto kRecord = base::record::describe<RuntimeConfig>(
      "struct RuntimeConfig",
      base::record::field("code_highlight_theme", &RuntimeConfig::code_highlight_theme).or_default(),
      base::record::field("code_diff_theme", &RuntimeConfig::code_diff_theme).or_default(),
      base::record::field("mermaid_preview_enabled", &RuntimeConfig::mermaid_preview_enabled).or_default(),
      base::record::field("default_provider_id", &RuntimeConfig::default_provider_id).or_default(),
      base::record::field("default_model_id", &RuntimeConfig::default_model_id).or_default(),
      base::record::field("language", &RuntimeConfig::language).or_default(),
      base::record::field("is_welcome_wizard_done", &RuntimeConfig::is_welcome_wizard_done).or_default(),
      base::record::field("disabled_skills", &RuntimeConfig::disabled_skills).or_default(),
      base::record::field("default_rule_id", &RuntimeConfig::default_rule_id).or_default(),
      base::record::field("trusted_skill_dirs", &RuntimeConfig::trusted_skill_dirs).or_default());

  friend bool operator==(const RuntimeConfig&, const RuntimeConfig&) = default;
};

// Reads the settings from the file's text; the failure holds the JSON reader's message with its
// line and column. Unknown keys are skipped, null means absent, nothing is trimmed.
base::Result<RuntimeConfig> runtime_config_from_json(std::string_view text);

// Trims the stored default provider and model ids, a blank one becoming absent; true when either
// changed. Touches nothing else.
bool normalize_runtime_selection(RuntimeConfig& runtime);

// The settings as the file holds them: two-space pretty JSON of the present keys in declared
// order, "{}" when none is present, no line end after the closing brace.
std::string runtime_config_to_json(const RuntimeConfig& runtime);

// Writes the settings to `runtime_config_path()`. The failure's message is the operating
// system's error text with no prefix; the old file then stays unchanged.
base::Result<void> save_runtime_config(const RuntimeConfig& runtime);

// The lock that every read-modify-write of the runtime settings file in this process holds
// (saving, loading, the setters). Not recursive: take it once, then call the `_locked` forms.
std::mutex& runtime_file_mutex();

// save_runtime_config for a caller that holds runtime_file_mutex().
base::Result<void> save_runtime_config_locked(const RuntimeConfig& runtime);

}  // namespace libdrov::config
