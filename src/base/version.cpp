/*
 * Builds the user agent from system and processor names that the preprocessor picks at compile
 * time, so they describe the build target and not the running machine. The names are string
 * literals, so the returned views stay valid.
 */
#include "base/version.h"

#include <fmt/format.h>

namespace libdrov::base {

std::string_view os_name() {
#if defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#elif defined(_WIN32)
  return "windows";
#else
  return "unknown";
#endif
}

std::string_view arch_name() {
#if defined(__aarch64__)
  return "aarch64";
#elif defined(__x86_64__)
  return "x86_64";
#else
  return "unknown";
#endif
}

std::string user_agent(std::string_view extra) {
  std::string agent = fmt::format("Mozilla/5.0 ({}; {}) AppleWebKit/537.36 (KHTML, like Gecko) Drovane/{}",
                                  os_name(), arch_name(), kVersion);
  if (!extra.empty()) {
    agent += ' ';
    agent += extra;
  }
  return agent;
}

}  // namespace libdrov::base
