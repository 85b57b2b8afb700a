/*
 * Answers from the two configuration files whether the welcome wizard is needed. The user file
 * yields one fact, a usable provider; the runtime file yields language, default selection and the
 * done flag. An early return hands back the default state, which asks for the wizard.
 */
#include "config/bootstrap_state.h"

#include <algorithm>

#include "base/app_dirs.h"
#include "base/fs/read_file.h"
#include "base/unicode.h"
#include "config/provider_entry.h"
#include "config/runtime_config.h"
#include "logging/logging.h"

namespace libdrov::config {
namespace {

bool not_blank(const std::optional<std::string>& text) { return text && !base::unicode::trim(*text).empty(); }

// Applies the same trimmed id and model name test by which apply_user_file keeps an entry.
// Providers taken from the environment do not count here.
bool user_file_has_usable_provider() {
  const auto path = base::user_config_path();
  if (!base::fs::metadata_readable(path)) return false;
  auto text = base::fs::read_utf8_file(path);
  if (!text) return false;
  auto user = user_override_config_from_json(*text);
  if (!user || !user->providers) return false;
  return std::ranges::any_of(*user->providers, [](const RuntimeProviderConfigPartial& entry) {
    return !base::unicode::trim(entry.provider_id).empty() && !base::unicode::trim(entry.model_name).empty();
  });
}

}  // namespace

BootstrapState config_bootstrap_state(
    const std::function<std::optional<std::size_t>()>& saved_session_count) {
  const bool has_provider = user_file_has_usable_provider();
  const auto path = base::runtime_config_path();
  if (!base::fs::metadata_readable(path)) {
    (void)saved_session_count();
    return {};
  }
  auto text = base::fs::read_utf8_file(path);
  if (!text) return {};
  auto runtime = runtime_config_from_json(*text);
  if (!runtime) {
    logging::log_warn("libdrov", "Failed to parse runtime config for bootstrap: {}", runtime.error().chain());
    return {};
  }
  // Normalises this local copy before its fields are examined, as loading does; nothing is written
  // back.
  normalize_runtime_selection(*runtime);
  BootstrapState state;
  if (not_blank(runtime->language))
    state.runtime_language = std::string(base::unicode::trim(*runtime->language));
  const bool has_selection = not_blank(runtime->default_provider_id) && not_blank(runtime->default_model_id);
  const std::size_t saved_sessions = saved_session_count().value_or(0);
  if (runtime->is_welcome_wizard_done == true) {
    // A finished wizard is shown again only when no trace of use is left. With no provider,
    // language or selection, zero sessions gives true and one session gives false; a failed count
    // is taken as zero.
    state.needs_welcome_wizard =
        !has_provider && !state.runtime_language && saved_sessions == 0 && !has_selection;
  }
  return state;
}

}  // namespace libdrov::config
