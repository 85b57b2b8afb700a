// Which records pass, chosen once from DROVANE_LOG_LEVEL and DROVANE_ENV when logging is set up.
#pragma once

#include <optional>
#include <string_view>

namespace libdrov::logging {

// The most verbose level that passes; `Off` lets nothing pass.
enum class LevelFilter { Off, Error, Warn, Info, Debug, Trace };

// From the raw values of DROVANE_LOG_LEVEL and DROVANE_ENV (none when unset): a known level word,
// trimmed and in any ASCII case, wins; otherwise debug when DROVANE_ENV is exactly "development" or
// "develop" in any ASCII case, and info else. Values that are not UTF-8 count as unset.
LevelFilter choose_level(std::optional<std::string_view> log_level, std::optional<std::string_view> env);

// `choose_level` of the current environment.
LevelFilter level_from_environment();

}  // namespace libdrov::logging
