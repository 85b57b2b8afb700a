#include "base/unicode_decode.h"

namespace libdrov::base::unicode {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The allowed range of the second byte for each lead byte (Unicode Table 3-7); the third and
// fourth bytes are always 0x80..0xBF.
struct LeadInfo {
  std::size_t length;
  unsigned char second_low;
  unsigned char second_high;
};

LeadInfo lead_info(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Decoded decode_at(std::string_view text, std::size_t index) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[index + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  const LeadInfo info = lead_info(lead);
  if (info.length == 0) return {kReplacement, 1, false};
  const std::size_t available = text.size() - index;
  char32_t cp = lead & (0xFF >> (info.length + 1));
  for (std::size_t k = 1; k < info.length; ++k) {
    if (k >= available) return {kReplacement, k, false};
    const unsigned char b = byte(k);
    const bool ok = k == 1 ? (b >= info.second_low && b <= info.second_high) : is_continuation(b);
    if (!ok) return {kReplacement, k, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, info.length, true};
}

Decoded decode_before(std::string_view text, std::size_t end) {
  // A character is at most four bytes, so its start is among the four bytes before `end`. The
  // earliest start whose forward decoding ends exactly at `end` is the split a forward pass makes,
  // because a maximal subpart never ends inside a longer valid prefix.
  const std::size_t earliest = end >= 4 ? end - 4 : 0;
  for (std::size_t start = earliest; start < end; ++start) {
    const Decoded d = decode_at(text, start);
    if (start + d.length == end) return d;
  }
  return {kReplacement, 1, false};
}

}  // namespace libdrov::base::unicode
