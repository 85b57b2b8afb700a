/*
 * Makes 16 bytes, from OpenSSL or else from a mixed fallback, stamps the version and variant bits
 * on them and writes them as text. Both sources pass through as_uuid_v4, so the result has the
 * same form either way. The only shared state is the fallback's atomic counter.
 */
#include "base/uuid.h"

#include <atomic>
#include <chrono>

#include <openssl/rand.h>
#include <unistd.h>

namespace libdrov::base {
namespace {

// Advances `state` by a fixed step and returns a mixed copy, so two calls on one state give
// different words.
std::uint64_t split_mix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Only reached when the entropy source is broken; unique enough within and across processes to
// keep request ids apart, though not unpredictable.
UuidBytes fallback_bytes() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t state =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
      (static_cast<std::uint64_t>(::getpid()) << 40) ^
      counter.fetch_add(1, std::memory_order_relaxed) * 0xD1B54A32D192ED03ULL;
  UuidBytes bytes{};
  for (std::size_t half = 0; half < 2; ++half) {
    const std::uint64_t word = split_mix(state);
    for (std::size_t i = 0; i < 8; ++i) bytes[half * 8 + i] = static_cast<std::uint8_t>(word >> (8 * i));
  }
  return bytes;
}

void append_hex(std::string& out, std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.push_back(kDigits[byte >> 4]);
  out.push_back(kDigits[byte & 0x0F]);
}

}  // namespace

UuidBytes as_uuid_v4(UuidBytes bytes) {
  // The high four bits become 4 (0xAB turns into 0x4B); in byte 8 the top two become binary 10, so
  // its first digit is 8, 9, a or b.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

UuidBytes random_uuid_v4() {
  UuidBytes bytes{};
  // Any result but 1 is a failure, and the whole buffer is then replaced.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) bytes = fallback_bytes();
  return as_uuid_v4(bytes);
}

std::string uuid_hyphenated(const UuidBytes& bytes) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    append_hex(out, bytes[i]);
  }
  return out;
}

std::string uuid_simple(const UuidBytes& bytes) {
  std::string out;
  out.reserve(32);
  for (const std::uint8_t byte : bytes) append_hex(out, byte);
  return out;
}

}  // namespace libdrov::base
