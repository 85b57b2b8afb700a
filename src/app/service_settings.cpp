/*
 * Supplies what the update and welcome services share: settings read from the environment, the
 * configuration they load, an HTTP client with time limits, flushed output, and small helpers for
 * time and URLs.
 */
#include "app/service_settings.h"

#include <iostream>

#include "base/env.h"
#include "base/unicode.h"
#include "base/version.h"
#include "config/load.h"

namespace libdrov::app {

AppServiceSettings service_settings_from_environment() {
  AppServiceSettings settings;
  settings.extra_ca_file = base::env_var_nonblank("DROVANE_EXTRA_CA_FILE").value_or("");
  if (auto welcome_api = base::env_var_nonblank("DROVANE_WELCOME_API")) {
    // The closure owns its copy of the address and loads the configuration afresh on each call,
    // then replaces the whole drovane_api section. A load failure is passed on unchanged.
    settings.load_config = [welcome_api = std::move(*welcome_api)]() -> base::Result<config::AppConfig> {
      auto config = config::load_app_config();
      if (config) config->drovane_api = config::sections::DrovaneApiConfig{welcome_api};
      return config;
    };
  }
  return settings;
}

base::Result<config::AppConfig> load_service_config(const AppServiceSettings& settings) {
  return settings.load_config ? settings.load_config() : config::load_app_config();
}

base::http::Client service_http_client(const AppServiceSettings& settings, std::chrono::seconds timeout) {
  base::http::ClientOptions options;
  options.timeout = timeout;
  // For a caller with a shorter `timeout`, such as the 10 seconds of the checksum request, the
  // limit on the whole exchange runs out first.
  options.connect_timeout = std::chrono::seconds(600);
  options.user_agent = base::user_agent();
  options.tune_pool = true;
  options.extra_ca_file = settings.extra_ca_file;
  options.https_only = true;
  auto client = base::http::Client::create(options);
  if (client) return std::move(*client);
  // What fails here is reading the trust file (missing, or not a file): the fallback drops it but
  // keeps the time limits, or a server that never answers would hold the call for ever.
  base::http::ClientOptions limited;
  limited.timeout = options.timeout;
  limited.connect_timeout = options.connect_timeout;
  auto fallback = base::http::Client::create(std::move(limited));
  return fallback ? std::move(*fallback) : base::http::Client();
}

// No newline is added, so callers end their lines themselves. The flush makes a progress line
// visible before the long step it announces.
void write_line(const AppServiceSettings& settings, std::string_view line) {
  std::ostream& out = settings.out != nullptr ? *settings.out : std::cout;
  out << line;
  out.flush();
}

std::int64_t unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

bool is_https_url(std::string_view url) { return url.size() > 7 && url.starts_with("https://"); }

std::string strip_backquotes(std::string_view text) {
  text = base::unicode::trim(text);
  // The length test keeps a lone backquote from counting as both the opening and the closing one.
  // "` x `" gives "x", and "``" gives an empty string.
  if (text.size() > 1 && text.front() == '`' && text.back() == '`') {
    text = base::unicode::trim(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

}  // namespace libdrov::app
