#include "session/session_id.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <string_view>

#include <fmt/format.h>

namespace libdrov::session {

std::string create_session_id() {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = since_epoch.count() < 0
                      ? 0
                      : std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  std::string suffix;
  while (suffix.size() < 8) {
    // The top six bits of a 32-bit draw; 62 and 63 are drawn again.
    const std::uint32_t index = static_cast<std::uint32_t>(generator()) >> 26;
    if (index >= kAlphabet.size()) continue;
    char c = kAlphabet[index];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    suffix.push_back(c);
  }
  return fmt::format("sess_{}_{}", ms, suffix);
}

}  // namespace libdrov::session
