#include "config/load.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unordered_map>

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/app_dirs.h"
#include "base/fs/read_file.h"
#include "base/unicode.h"
#include "catalogue/config_llm_model.h"
#include "catalogue/config_llm_provider.h"
#include "logging/logging.h"

namespace libdrov::config {
namespace {

namespace fs = std::filesystem;
namespace unicode = base::unicode;

constexpr std::string_view kLogTarget = "libdrov::config";

constexpr std::array<EnvProviderRow, 4> kEnvProviderRows = {{
    {"anthropic", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL", "ANTHROPIC_MODEL"},
    {"openai", "OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_MODEL"},
    {"gemini", "GEMINI_API_KEY", "GOOGLE_GEMINI_BASE_URL", "GEMINI_MODEL"},
    {"openrouter", "OPENROUTER_API_KEY", "OPENROUTER_BASE_URL", "OPENROUTER_MODEL"},
}};

std::string display(const fs::path& path) { return unicode::from_utf8_lossy(path.native()); }

// A variable's value exactly as set, when it is valid UTF-8 (and, with `nonblank`, not blank).
std::optional<std::string> env_raw(std::string_view name, bool nonblank) {
  const char* raw = std::getenv(std::string(name).c_str());
  if (raw == nullptr) return std::nullopt;
  std::string value(raw);
  if (!unicode::is_valid_utf8(value)) return std::nullopt;
  if (nonblank && unicode::trim(value).empty()) return std::nullopt;
  return value;
}

enum class FileRead { Missing, Unreadable, Read };

// True when looking the file up says it is not there. Other failures (a loop of links, a directory
// that may not be searched, an I/O error) say nothing about whether the user's file exists.
bool absent(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Missing when the file's metadata cannot be read because it is absent; text means UTF-8, so other
// bytes make the file unreadable.
FileRead read_text(const fs::path& path, std::string& out) {
  if (!base::fs::metadata_readable(path)) return absent(path) ? FileRead::Missing : FileRead::Unreadable;
  auto text = base::fs::read_utf8_file(path);
  if (!text) return FileRead::Unreadable;
  out = std::move(*text);
  return FileRead::Read;
}

std::string trimmed(std::string_view s) { return std::string(unicode::trim(s)); }

// True when the file is present but does not read: the providers this load sees are then not the
// user's, and a default selection settled on them must not replace a stored one.
bool apply_user_file(AppConfig& config) {
  const fs::path path = base::user_config_path();
  std::string text;
  switch (read_text(path, text)) {
    case FileRead::Missing: return false;
    case FileRead::Unreadable: return true;
    case FileRead::Read: break;
  }
  auto user = user_override_config_from_json(text);
  if (!user) {
    std::fprintf(stderr, "Warning: Failed to parse config patch at %s: %s\n", display(path).c_str(),
                 user.error().message.c_str());
    return true;
  }
  if (user->providers) {
    std::vector<RuntimeProviderConfigPartial> kept;
    std::unordered_map<std::string, std::size_t> place;
    for (auto& entry : *user->providers) {
      entry.provider_id = trimmed(entry.provider_id);
      entry.model_id = trimmed(entry.model_id);
      entry.model_name = trimmed(entry.model_name);
      entry.provider_brand = trimmed(entry.provider_brand);
      entry.provider_protocol = trimmed(entry.provider_protocol);
      if (entry.provider_id.empty() || entry.model_name.empty()) continue;
      std::string key =
          fmt::format("{}:{}", entry.provider_id, entry.model_id.empty() ? entry.model_name : entry.model_id);
      auto [it, fresh] = place.try_emplace(std::move(key), kept.size());
      if (fresh) {
        kept.push_back(std::move(entry));
      } else {
        kept[it->second] = std::move(entry);
      }
    }
    config.providers = std::move(kept);
  }
  if (user->mcp_servers) {
    for (auto& [name, server] : *user->mcp_servers)
      config.mcp_servers.insert_or_assign(name, std::move(server));
  }
  return false;
}

struct RuntimeLayer {
  bool missing = false;
  bool broken = false;
  bool dirty = false;
  RuntimeFile read;  // the file as read, to tell whether it changed before a later save
};

RuntimeLayer apply_runtime_file(AppConfig& config) {
  RuntimeLayer layer;
  const fs::path path = base::runtime_config_path();
  RuntimeFile file = read_runtime_file(path);
  layer.read = file;
  RuntimeConfig runtime;
  switch (file.state) {
    case RuntimeFileState::Missing: layer.missing = true; break;
    case RuntimeFileState::Malformed:
      logging::log_warn(kLogTarget, "Failed to parse runtime config at {}: {}", display(path), file.failure);
      layer.broken = true;
      break;
    case RuntimeFileState::Unreadable:
    case RuntimeFileState::Blank: layer.broken = true; break;
    case RuntimeFileState::Read: {
      runtime = std::move(file.settings);
      layer.dirty = normalize_runtime_selection(runtime);
      if (runtime.code_highlight_theme) config.code_highlight_theme = runtime.code_highlight_theme;
      if (runtime.code_diff_theme) config.code_diff_theme = runtime.code_diff_theme;
      break;
    }
  }
  if (!runtime.code_highlight_theme && config.code_highlight_theme) {
    runtime.code_highlight_theme = config.code_highlight_theme;
    layer.dirty = true;
  }
  if (!runtime.code_diff_theme && config.code_diff_theme) {
    runtime.code_diff_theme = config.code_diff_theme;
    layer.dirty = true;
  }
  config.runtime = std::move(runtime);
  return layer;
}

std::optional<RuntimeProviderConfigPartial> env_provider_entry(
    const EnvProviderRow& row, const std::optional<std::string>& drovane_model) {
  auto api_key = env_raw(row.api_key_var, true);
  if (!api_key) return std::nullopt;
  auto preset = catalogue::find_provider_preset(row.preset_id);
  if (!preset) return std::nullopt;
  const std::string provider_id = fmt::format("{}-env", row.preset_id);
  std::string base_url = env_raw(row.base_url_var, true).value_or(preset->base_url);
  std::string model = env_raw(row.model_var, true).value_or(preset->model_name);
  if (drovane_model && drovane_model->starts_with(provider_id + ":")) {
    model = drovane_model->substr(provider_id.size() + 1);
  }
  std::string model_id = catalogue::resolve_provider_model(model).value_or(std::string());
  catalogue::LlmModelConfig info =
      model_id.empty()
          ? catalogue::resolve_model_info(model)
          : catalogue::find_model_by_id(model_id).value_or(catalogue::default_model_info(model_id));
  RuntimeProviderConfigPartial entry;
  entry.provider_brand = fmt::format("{} (Env)", preset->provider_brand);
  entry.provider_protocol = preset->provider_protocol;
  entry.provider_id = provider_id;
  entry.model_id = std::move(model_id);
  entry.model_name = std::move(model);
  entry.base_url = std::move(base_url);
  entry.api_key = std::move(*api_key);
  entry.provider_desc = fmt::format("{} via Environment Variable", preset->provider_brand);
  entry.is_stream_enable = info.is_stream_enable;
  entry.context_window = info.context_window;
  entry.input_max_tokens = info.input_max_tokens;
  entry.output_max_tokens = info.output_max_tokens;
  entry.sampling = info.sampling;
  entry.modalities_input = "Text";
  entry.modalities_output = "Text";
  return entry;
}

void apply_env_providers(AppConfig& config) {
  std::vector<RuntimeProviderConfigPartial> providers = env_provider_entries();
  providers.reserve(providers.size() + config.providers.size());
  for (auto& entry : config.providers) {
    if (!entry.provider_id.ends_with("-env")) providers.push_back(std::move(entry));
  }
  config.providers = std::move(providers);
}

std::optional<std::string> nonblank_trimmed(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string t = trimmed(*value);
  if (t.empty()) return std::nullopt;
  return t;
}

// Settles the default provider and model; true when the stored pair changed.
bool settle_default_selection(AppConfig& config) {
  RuntimeConfig& runtime = config.runtime;
  const std::optional<std::string> stored_provider = nonblank_trimmed(runtime.default_provider_id);
  const std::optional<std::string> stored_model = nonblank_trimmed(runtime.default_model_id);
  std::optional<ModelSelection> result;
  // A stored pair names the entry whose own selection it is, so a model outside the catalogue
  // (stored under its lower-cased name) is found again on every load.
  if (stored_provider && stored_model) {
    const ModelSelection stored{*stored_provider, *stored_model};
    for (const auto& entry : config.providers) {
      if (entry.provider_id != stored.provider_id) continue;
      if (auto s = selection_from_provider_entry(entry); s && *s == stored) {
        result = std::move(s);
        break;
      }
    }
  }
  if (!result) {
    for (const auto& entry : config.providers) {
      if ((result = selection_from_provider_entry(entry))) break;
    }
  }
  std::optional<std::string> provider = result ? std::optional(result->provider_id) : std::nullopt;
  std::optional<std::string> model = result ? result->model_id : std::nullopt;
  const bool changed = provider != runtime.default_provider_id || model != runtime.default_model_id;
  runtime.default_provider_id = std::move(provider);
  runtime.default_model_id = std::move(model);
  return changed;
}

// The stored default selection as loading read it, for a save that must not replace it.
struct StoredSelection {
  std::optional<std::string> provider_id;
  std::optional<std::string> model_id;
};

// A save that loading left to its caller: the settings to write and the file they were settled on.
struct PendingSave {
  RuntimeConfig settings;
  RuntimeFile read;
};

// While the user file does not read, a stored default selection stays as stored: the default
// settled then is only this load's. `kept` receives it for a save of the caller's. What loading
// settled is saved when the caller holds the file's edit lock; a caller that does not passes
// `pending`, which then receives that save instead.
base::Result<AppConfig> load_locked(std::optional<StoredSelection>* kept = nullptr,
                                    std::optional<PendingSave>* pending = nullptr) {
  // Already "Failed to parse embedded Config.toml" with the reader's failure as its cause.
  auto base = embedded_app_config();
  if (!base) return std::unexpected(std::move(base.error()));
  AppConfig config = std::move(*base);
  const bool user_file_broken = apply_user_file(config);
  const RuntimeLayer layer = apply_runtime_file(config);
  const StoredSelection stored{config.runtime.default_provider_id, config.runtime.default_model_id};
  apply_env_providers(config);
  const bool changed = settle_default_selection(config);
  const bool keep_stored = user_file_broken && (stored.provider_id || stored.model_id);
  if (keep_stored && kept != nullptr) *kept = stored;
  if ((keep_stored ? layer.dirty : changed || layer.dirty) && !layer.broken) {
    RuntimeConfig settings = config.runtime;
    if (keep_stored) {
      settings.default_provider_id = stored.provider_id;
      settings.default_model_id = stored.model_id;
    }
    if (pending != nullptr) {
      pending->emplace(PendingSave{std::move(settings), layer.read});
    } else {
      (void)save_runtime_config_locked(settings);
    }
  }
  return config;
}

// Loading allocates and copies; running out of memory becomes a failure value, not an escape.
template <typename F>
auto guarded(F body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return base::fail(e.what());
  } catch (...) {
    return base::fail("unknown failure while loading the configuration");
  }
}

}  // namespace

std::span<const EnvProviderRow> env_provider_rows() { return kEnvProviderRows; }

std::optional<ModelSelection> selection_from_provider_entry(const RuntimeProviderConfigPartial& entry) {
  const std::string_view provider_id = unicode::trim(entry.provider_id);
  const std::string_view model_id = unicode::trim(entry.model_id);
  const std::string_view model_name = unicode::trim(entry.model_name);
  if (provider_id.empty() || model_name.empty()) return std::nullopt;
  ModelSelection selection{std::string(provider_id), std::nullopt};
  std::string model;
  if (!model_id.empty()) {
    model = std::string(model_id);
  } else if (auto resolved = catalogue::resolve_provider_model(model_name)) {
    model = std::move(*resolved);
  } else {
    model = unicode::to_lower(model_name);
  }
  if (!model.empty()) selection.model_id = std::move(model);
  return selection;
}

base::Error embedded_config_parse_error(base::Error reader_failure) {
  return base::Error("Failed to parse embedded Config.toml", std::move(reader_failure));
}

std::vector<RuntimeProviderConfigPartial> env_provider_entries() {
  const std::optional<std::string> drovane_model = env_raw("DROVANE_MODEL", false);
  std::vector<RuntimeProviderConfigPartial> out;
  for (const auto& row : kEnvProviderRows) {
    if (auto entry = env_provider_entry(row, drovane_model)) out.push_back(std::move(*entry));
  }
  return out;
}

base::Result<AppConfig> load_app_config() {
  return guarded([]() -> base::Result<AppConfig> {
    std::lock_guard lock(runtime_file_mutex());
    // Most loads save nothing and take no edit lock. One that would save takes it, and saves what
    // it settled only when the file is still the one it read; when another process wrote it
    // meanwhile, loading again under the lock starts from that. When the lock cannot be had, the
    // load stands unsaved, as when its save fails.
    std::optional<PendingSave> pending;
    auto config = load_locked(nullptr, &pending);
    if (!config || !pending) return config;
    const auto edit = lock_runtime_file();
    if (!edit) return config;
    if (read_runtime_file(base::runtime_config_path()) != pending->read) return load_locked();
    (void)save_runtime_config_locked(pending->settings);
    return config;
  });
}

base::Result<void> save_runtime_config(const AppConfig& config) {
  return save_runtime_config(config.runtime);
}

namespace detail {

base::Result<void> update_runtime_settings_with(void (*change)(RuntimeConfig&, void*), void* context,
                                                bool label_failures) {
  return guarded([&]() -> base::Result<void> {
    std::lock_guard lock(runtime_file_mutex());
    const auto edit = lock_runtime_file();
    if (!edit) {
      if (label_failures) return base::fail("Failed to save runtime config: " + edit.error().chain());
      return std::unexpected(edit.error());
    }
    std::optional<StoredSelection> kept;
    auto config = load_locked(&kept);
    if (!config) {
      if (label_failures) return base::fail("Failed to load config: " + config.error().chain());
      return std::unexpected(std::move(config.error()));
    }
    if (kept) {
      config->runtime.default_provider_id = std::move(kept->provider_id);
      config->runtime.default_model_id = std::move(kept->model_id);
    }
    change(config->runtime, context);
    auto saved = save_runtime_config_locked(config->runtime);
    if (!saved && label_failures)
      return base::fail("Failed to save runtime config: " + saved.error().chain());
    return saved;
  });
}

}  // namespace detail

base::Result<void> set_default_rule_id(std::optional<std::string_view> rule_id) {
  return update_runtime_settings([&](RuntimeConfig& runtime) {
    runtime.default_rule_id.reset();
    if (rule_id) {
      if (auto t = unicode::trim(*rule_id); !t.empty()) runtime.default_rule_id = std::string(t);
    }
  });
}

base::Result<void> set_disabled_skills(std::span<const std::string> skills) {
  return update_runtime_settings([&](RuntimeConfig& runtime) {
    if (skills.empty()) {
      runtime.disabled_skills.reset();
    } else {
      runtime.disabled_skills = std::vector<std::string>(skills.begin(), skills.end());
    }
  });
}

}  // namespace libdrov::config
