/*
 * Picks the log level from two environment values: a recognised level word decides, then the
 * environment name, then the info default. The choice works on values passed in, and only
 * level_from_environment reads the process environment.
 */
#include "logging/level.h"

#include <cstdlib>
#include <string>

#include "base/unicode.h"

namespace libdrov::logging {
namespace {

std::optional<LevelFilter> parse_level_word(std::string_view raw) {
  if (!base::unicode::is_valid_utf8(raw)) return std::nullopt;
  const std::string word = base::unicode::to_ascii_lower(base::unicode::trim(raw));
  if (word == "off") return LevelFilter::Off;
  if (word == "error") return LevelFilter::Error;
  if (word == "warn" || word == "warning") return LevelFilter::Warn;
  if (word == "info") return LevelFilter::Info;
  if (word == "debug") return LevelFilter::Debug;
  if (word == "trace") return LevelFilter::Trace;
  return std::nullopt;
}

std::optional<std::string_view> env_value(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  // The view points into the environment's own storage, so it has to be used before that variable
  // is changed.
  return std::string_view(raw);
}

}  // namespace

LevelFilter choose_level(std::optional<std::string_view> log_level, std::optional<std::string_view> env) {
  if (log_level) {
    // An unknown word such as "loud" falls through to the environment name instead of forcing
    // info.
    if (auto level = parse_level_word(*log_level)) return *level;
  }
  if (env && base::unicode::is_valid_utf8(*env)) {
    using base::unicode::eq_ignore_ascii_case;
    if (eq_ignore_ascii_case(*env, "development") || eq_ignore_ascii_case(*env, "develop"))
      return LevelFilter::Debug;
  }
  return LevelFilter::Info;
}

LevelFilter level_from_environment() {
  return choose_level(env_value("DROVANE_LOG_LEVEL"), env_value("DROVANE_ENV"));
}

}  // namespace libdrov::logging
