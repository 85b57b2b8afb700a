// The logging facade every module writes through: a record has a level, a target (the module path,
// e.g. "libdrov::config") and a message. Records go nowhere until `init_logging` has set logging up;
// until then, and for levels that do not pass, a record costs one atomic load. Callable from any
// thread; never throws.
#pragma once

#include <atomic>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace libdrov::logging {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

// Records of this target go to "drovane-sdk.log" only; all others to "drovane.log".
inline constexpr std::string_view kSdkTarget = "drovane_sdk";

// Sets logging up on the first call in the process; later calls return at once, whether or not the
// first one succeeded. Never reports a failure: without a usable log file logging stays off.
void init_logging();

namespace detail {
// The most verbose level that passes, as an int of `Level`; 0 lets nothing pass.
extern std::atomic<int> max_level;
}  // namespace detail

inline bool log_enabled(Level level) {
  return static_cast<int>(level) <= detail::max_level.load(std::memory_order_relaxed);
}

void log(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void log_format(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!log_enabled(level)) return;
  // A formatter of an argument type may throw; a log record is never worth a failure.
  try {
    log(level, target, fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
  }
}

template <typename... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_format(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_format(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_format(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_format(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_format(Level::Trace, target, format, std::forward<Args>(args)...);
}

}  // namespace libdrov::logging
