/*
 * Builds ids from the clock and a per-thread random generator, and scans ids byte by byte for
 * control characters; the two functions share no state.
 */
#include "session/session_id.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <string_view>

#include <fmt/format.h>

namespace libdrov::session {

std::string create_session_id() {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Seeded once, on a thread's first call; being thread-local, it needs no lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = since_epoch.count() < 0
                      ? 0
                      : std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  std::string suffix;
  while (suffix.size() < 8) {
    // The top six bits of a 32-bit draw; 62 and 63 are drawn again.
    const std::uint32_t index = static_cast<std::uint32_t>(generator()) >> 26;
    // A draw is 0 to 63 for 62 characters; taking a remainder instead would favour the first two.
    if (index >= kAlphabet.size()) continue;
    char c = kAlphabet[index];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    suffix.push_back(c);
  }
  return fmt::format("sess_{}_{}", ms, suffix);
}

base::Result<void> check_session_id(std::string_view session_id) {
  for (std::size_t i = 0; i < session_id.size(); ++i) {
    const auto byte = static_cast<unsigned char>(session_id[i]);
    // The marker lies above any byte value, so NUL, control character 0, still differs from none.
    unsigned control = 0x100;  // none
    if (byte < 0x20 || byte == 0x7F) control = byte;
    // U+0080..U+009F are 0xC2 0x80..0xC2 0x9F in UTF-8; other bytes from 0x80 up belong to other
    // characters.
    if (byte == 0xC2 && i + 1 < session_id.size()) {
      const auto next = static_cast<unsigned char>(session_id[i + 1]);
      if (next >= 0x80 && next <= 0x9F) control = next;
    }
    // The offset is that of the lead byte: "ab" followed by 0xC2 0x85 gives U+0085 at byte 2.
    if (control != 0x100) {
      return base::fail(fmt::format("Invalid session id: control character U+{:04X} at byte {}", control, i));
    }
  }
  return {};
}

}  // namespace libdrov::session
