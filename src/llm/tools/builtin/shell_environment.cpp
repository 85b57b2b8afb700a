#include "llm/tools/builtin/shell_environment.h"

#include <algorithm>

#include "base/text/secret_mask.h"
#include "base/unicode.h"
#include "config/load.h"

extern char** environ;

namespace libdrov::llm::tools::builtin {

std::vector<std::string> provider_key_variables(std::span<const std::string_view> environment,
                                                std::span<const std::string> keys) {
  std::vector<std::string> names;
  const auto add = [&](std::string_view name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  };
  for (const config::EnvProviderRow& row : config::env_provider_rows()) add(row.api_key_var);
  for (std::string_view entry : environment) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    const std::string_view value = base::unicode::trim(entry.substr(eq + 1));
    const bool holds_key = std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
      return base::text::is_maskable_secret(key) && base::unicode::trim(key) == value;
    });
    if (holds_key) add(entry.substr(0, eq));
  }
  return names;
}

std::vector<std::string> hidden_shell_variables() {
  std::vector<std::string_view> environment;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) environment.emplace_back(*e);
  std::vector<std::string> keys;
  if (auto loaded = config::load_app_config()) {
    for (const auto& entry : loaded->providers) keys.push_back(entry.api_key);
  }
  return provider_key_variables(environment, keys);
}

}  // namespace libdrov::llm::tools::builtin
