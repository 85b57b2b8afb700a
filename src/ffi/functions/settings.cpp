// The configuration and settings functions: the runtime settings setters, the default model, a
// model's context window, the log directory, the welcome wizard's bootstrap state and the legacy
// random lines. A setter blocks the JavaScript thread for one load and one save of the runtime
// settings file (and for as long as another thread of this process holds that file's lock);
// getConfigBootstrapState for two file reads and the listing of saved sessions.
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/app_dirs.h"
#include "base/unicode.h"
#include "catalogue/config_llm_model.h"
#include "config/bootstrap_state.h"
#include "config/load.h"
#include "ffi/module_function.h"
#include "session/store/revisions.h"

namespace libdrov::ffi {
namespace {

base::Result<void> set_language(std::string language) {
  std::string trimmed(base::unicode::trim(language));
  if (trimmed.empty()) return {};
  return config::change_runtime_setting([&](config::RuntimeConfig& r) { r.language = std::move(trimmed); });
}

base::Result<void> set_code_diff_theme(std::string theme) {
  return config::change_runtime_setting(
      [&](config::RuntimeConfig& r) { r.code_diff_theme = std::move(theme); });
}

base::Result<void> set_code_highlight_theme(std::string theme) {
  return config::change_runtime_setting(
      [&](config::RuntimeConfig& r) { r.code_highlight_theme = std::move(theme); });
}

base::Result<void> set_mermaid_preview_enabled(bool enabled) {
  return config::change_runtime_setting(
      [&](config::RuntimeConfig& r) { r.mermaid_preview_enabled = enabled; });
}

base::Result<void> set_welcome_wizard_done(bool done) {
  return config::change_runtime_setting([&](config::RuntimeConfig& r) { r.is_welcome_wizard_done = done; });
}

void set_banner_theme(std::string) {}

base::Result<std::optional<std::string>> get_default_model() {
  auto config = config::load_app_config();
  if (!config) return base::fail("Failed to load config: " + config.error().chain());
  const config::RuntimeConfig& r = config->runtime;
  if (!r.default_provider_id || !r.default_model_id || r.default_provider_id->empty() ||
      r.default_model_id->empty()) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(*r.default_provider_id + ":" + *r.default_model_id);
}

std::uint32_t get_model_context_window(std::string model_name) {
  const std::uint64_t window = catalogue::resolve_model_info(model_name).context_window;
  return window > std::numeric_limits<std::uint32_t>::max() ? 200'000 : static_cast<std::uint32_t>(window);
}

std::string get_log_dir() {
  return base::unicode::from_utf8_lossy(base::app_dir(base::AppDirKind::Logs).native());
}

std::vector<std::string> generate_random_lines() { return {"Legacy function kept for compatibility"}; }

std::optional<std::size_t> saved_session_count() {
  auto saved = session::store::list_saved_sessions();
  if (!saved) return std::nullopt;
  return saved->size();
}

Napi::Value get_config_bootstrap_state(Napi::Env env) {
  const config::BootstrapState state = config::config_bootstrap_state(saved_session_count);
  Napi::Object object = Napi::Object::New(env);
  object.Set("needsWelcomeWizard", Napi::Boolean::New(env, state.needs_welcome_wizard));
  if (state.runtime_language) object.Set("runtimeLanguage", Napi::String::New(env, *state.runtime_language));
  return object;
}

constexpr ModuleFunction kFunctions[] = {
    {"getLogDir", "get_log_dir", 1, sync_function<get_log_dir, Log::No>},
    {"setLanguage", "set_language", 2, sync_function<set_language, Log::Yes>},
    {"setBannerTheme", "set_banner_theme", 5, sync_function<set_banner_theme, Log::Yes>},
    {"getDefaultModel", "get_default_model", 7, sync_function<get_default_model, Log::Yes>},
    {"setCodeDiffTheme", "set_code_diff_theme", 17, sync_function<set_code_diff_theme, Log::Yes>},
    {"generateRandomLines", "generate_random_lines", 21, sync_function<generate_random_lines, Log::Yes>},
    {"setWelcomeWizardDone", "set_welcome_wizard_done", 36, sync_function<set_welcome_wizard_done, Log::Yes>},
    {"getModelContextWindow", "get_model_context_window", 39,
     sync_function<get_model_context_window, Log::No>},
    {"setCodeHighlightTheme", "set_code_highlight_theme", 41,
     sync_function<set_code_highlight_theme, Log::Yes>},
    {"getConfigBootstrapState", "get_config_bootstrap_state", 44,
     sync_function<get_config_bootstrap_state, Log::No>},
    {"setMermaidPreviewEnabled", "set_mermaid_preview_enabled", 47,
     sync_function<set_mermaid_preview_enabled, Log::Yes>},
};
const RegisterFunctions<kFunctions> kExports;

}  // namespace
}  // namespace libdrov::ffi
