// What the application services (welcome document, update check, self-update) reach outside the
// process through. A default-constructed value is the product's own; tests point its members
// elsewhere. A plain value, read from any thread; the functions here block only where they say.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http/client.h"
#include "config/app_config.h"

namespace libdrov::app {

// The largest release the self-update downloads, and the most an archive may unpack to.
inline constexpr std::uint64_t kDownloadLimit = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kUnpackedLimit = std::uint64_t{4} << 30;

struct AppServiceSettings {
  // The configuration the welcome fetch reads; config::load_app_config when empty.
  std::function<base::Result<config::AppConfig>()> load_config;
  // PEM trust anchors added to the system's for every request of these services.
  std::string extra_ca_file;
  // The file of the running program; the operating system's answer when empty.
  std::function<base::Result<std::filesystem::path>()> executable_path;
  std::uint64_t download_limit = kDownloadLimit;
  std::uint64_t unpacked_limit = kUnpackedLimit;  // the sum of an archive's file sizes
  std::ostream* out = nullptr;                    // progress and command-line lines; stdout when null
};

// The product's own settings as the environment adjusts them (read at each call): the variable
// DROVANE_WELCOME_API, when not blank, replaces the welcome document address (which must still be
// https), and DROVANE_EXTRA_CA_FILE names a PEM file of trust anchors added to the system's, for a
// private mirror of the maker's service or a test.
AppServiceSettings service_settings_from_environment();

base::Result<config::AppConfig> load_service_config(const AppServiceSettings& settings);

// A new client with the system's user agent, `timeout` for a whole exchange, 600 seconds to
// connect, the tuned idle pool and https only; when that cannot be built (an extra CA file that
// cannot be read), a client with default settings but the same two time limits (the callers' own
// checks still refuse anything but https).
base::http::Client service_http_client(const AppServiceSettings& settings, std::chrono::seconds timeout);

// Writes `line` to the settings' output and flushes it.
void write_line(const AppServiceSettings& settings, std::string_view line);

// The current Unix time in whole seconds; 0 before 1970.
std::int64_t unix_seconds();

// Whether `url` is longer than "https://" and begins with it (case-sensitive).
bool is_https_url(std::string_view url);

// `text` trimmed; then, when it is longer than one character and wrapped in backquotes, without
// them and trimmed again.
std::string strip_backquotes(std::string_view text);

}  // namespace libdrov::app
