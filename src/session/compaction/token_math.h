// Unsigned 32-bit token arithmetic as compaction counts it: sums stop at the maximum, differences
// at 0, and float or 64-bit values convert with saturation (negative and NaN become 0), so no
// input, however large or odd, wraps or reaches undefined behaviour. Pure.
#pragma once

#include <cstdint>
#include <limits>

namespace libdrov::session::compaction {

inline constexpr std::uint32_t kMaxTokens = std::numeric_limits<std::uint32_t>::max();

constexpr std::uint32_t add_tokens(std::uint32_t a, std::uint32_t b) {
  return a > kMaxTokens - b ? kMaxTokens : a + b;
}

constexpr std::uint32_t sub_tokens(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// Truncates toward zero; the caller rounds first where it wants another rounding.
constexpr std::uint32_t tokens_from_float(float value) {
  if (!(value > 0.0f)) return 0;                  // also NaN
  if (value >= 4294967296.0f) return kMaxTokens;  // 2^32, exact in single precision
  return static_cast<std::uint32_t>(value);
}

constexpr std::uint32_t tokens_from_u64(std::uint64_t value) {
  return value > kMaxTokens ? kMaxTokens : static_cast<std::uint32_t>(value);
}

}  // namespace libdrov::session::compaction
