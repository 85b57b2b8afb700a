/*
 * Turns configuration text into an AppConfig. The parse steps nest: the embedded entry point looks
 * the text up and passes it to a wrapper that adds context to a reader failure. The outcome,
 * success or failure, is kept in one function-local static.
 */
#include "config/app_config.h"

#include "base/record/read.h"
#include "catalogue/embedded_texts.h"

namespace libdrov::config {

base::Result<AppConfig> app_config_from_toml(std::string_view text) {
  return base::record::read_toml<AppConfig>(text);
}

base::Result<AppConfig> app_config_from_embedded_text(std::string_view text) {
  auto config = app_config_from_toml(text);
  if (!config) return base::fail("Failed to parse embedded Config.toml", std::move(config.error()));
  return config;
}

base::Result<AppConfig> embedded_app_config() {
  // Parsed once: the text never changes while the process runs, and every caller owns its copy.
  static const base::Result<AppConfig> parsed = [] {
    const auto text = catalogue::embedded_text("Config.toml");
    if (!text) {
      // The type is spelled out because both returns of this lambda must deduce to the same type.
      return base::Result<AppConfig>(
          base::fail("Failed to parse embedded Config.toml", base::Error("Config.toml is not compiled in")));
    }
    return app_config_from_embedded_text(*text);
  }();
  return parsed;
}

}  // namespace libdrov::config
