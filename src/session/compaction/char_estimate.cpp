/*
 * Estimates a text's tokens in one walk over its UTF-8 bytes: each decoded character lands in the
 * CJK or the other count, and the two counts become tokens through their own ratios before being
 * added.
 */
#include "session/compaction/char_estimate.h"

#include <cmath>

#include "base/unicode_decode.h"
#include "session/compaction/token_math.h"

namespace libdrov::session::compaction {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range kCjkRanges[] = {
    {0x3000, 0x303F},   {0x3040, 0x309F},   {0x30A0, 0x30FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xAC00, 0xD7AF},   {0xF900, 0xFAFF},   {0x20000, 0x2A6DF},
    {0x2A700, 0x2B73F}, {0x2B740, 0x2B81F}, {0x2B820, 0x2CEAF}, {0x2CEB0, 0x2EBEF},
};

float usable_ratio(float ratio) { return ratio >= 0.1f ? ratio : 0.1f; }  // NaN fails the test too

std::uint32_t rounded_quotient(std::uint32_t count, float ratio) {
  // Each count rounds up apart: one CJK character at 1.5 and one other at 4 give 1 + 1 = 2. A
  // count of 0 adds nothing.
  return tokens_from_float(std::ceil(static_cast<float>(count) / usable_ratio(ratio)));
}

}  // namespace

bool is_cjk_char(char32_t c) {
  if (c < 0x3000) return false;  // the common case: most text is below every range
  for (const Range& r : kCjkRanges) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

std::uint32_t estimate_text_tokens(std::string_view text, float cjk_chars_per_token,
                                   float non_cjk_chars_per_token) {
  if (text.empty()) return 0;
  std::uint32_t cjk = 0;
  std::uint32_t other = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    // ASCII bytes are complete characters outside every CJK range, so they skip the decoder.
    if (byte < 0x80) {
      other = add_tokens(other, 1);
      ++i;
      continue;
    }
    const base::unicode::Decoded d = base::unicode::decode_at(text, i);
    if (d.valid && is_cjk_char(d.code_point)) {
      cjk = add_tokens(cjk, 1);
    } else {
      other = add_tokens(other, 1);
    }
    // The step must be at least 1, for invalid bytes too, or the loop would not end.
    i += d.length;
  }
  return add_tokens(rounded_quotient(cjk, cjk_chars_per_token),
                    rounded_quotient(other, non_cjk_chars_per_token));
}

}  // namespace libdrov::session::compaction
