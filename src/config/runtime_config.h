// The user's runtime settings (themes, language, default selection, rule and skills) and the
// file drovane-runtime.json that holds them. Reading is a pure function of the text. Every write of
// the file follows one rule: a file that does not read is never rewritten, and a rewrite keeps
// the members it does not know; the file is replaced whole (base/fs/replace_file.h), so a reader in
// any process sees the old file or the new one, and every read-modify-write holds the file's edit
// lock (base/fs/edit_lock.h), so no update of another process is lost. Callable from any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/fs/edit_lock.h"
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
// order, then the members of `other_members` (an object of keys that are not settings) in byte
// order of their keys; "{}" when there is nothing to write, no line end after the closing brace.
std::string runtime_config_to_json(const RuntimeConfig& runtime,
                                   const nlohmann::json& other_members = nlohmann::json::object());

// What reading the runtime settings file found. A file that is present but blank, unreadable or
// not valid settings is broken: loading leaves its settings absent and no save rewrites it.
enum class RuntimeFileState { Missing, Unreadable, Blank, Malformed, Read };

struct RuntimeFile {
  RuntimeFileState state = RuntimeFileState::Missing;
  RuntimeConfig settings;  // as read (not normalised) when Read; every setting absent otherwise
  // When Read: the members of a top-level object that are not settings, or none when they could
  // not be read as generic values (nesting deeper than the JSON reader allows), which keeps a save
  // from rewriting the file.
  std::optional<nlohmann::json> other_members;
  std::string failure;  // why the file is broken or its other members could not be read

  friend bool operator==(const RuntimeFile&, const RuntimeFile&) = default;
};

// Reads the file at `path`; Missing when its metadata cannot be read (symbolic links followed).
RuntimeFile read_runtime_file(const std::filesystem::path& path);

// Writes the settings to `runtime_config_path()` unless the file there is broken or its other
// members could not be read; a rewrite keeps those members. Fails with the operating system's
// error text and no prefix, with the edit lock's failure (lock_runtime_file), or "Refusing to
// rewrite {path}, which does not read: {why}"; the old file then stays unchanged.
base::Result<void> save_runtime_config(const RuntimeConfig& runtime);

// The lock that every read-modify-write of the runtime settings file in this process holds
// (saving, loading, the setters). Not recursive: take it once, then call the `_locked` forms.
std::mutex& runtime_file_mutex();

// The runtime settings file's edit lock, which keeps the read-modify-writes of other processes
// apart from this one's; taken while holding runtime_file_mutex(), and held until the write.
// Fails with lock_for_edit's texts.
base::Result<base::fs::EditLock> lock_runtime_file();

// save_runtime_config for a caller that holds runtime_file_mutex() and lock_runtime_file().
base::Result<void> save_runtime_config_locked(const RuntimeConfig& runtime);

}  // namespace libdrov::config
