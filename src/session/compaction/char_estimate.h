// The character estimate of a text's tokens: CJK characters and all other characters counted
// apart, each count divided by its own characters-per-token ratio and rounded up. One pass, no
// allocation; invalid UTF-8 counts one other character per maximal invalid subpart. Pure.
#pragma once

#include <cstdint>
#include <string_view>

namespace libdrov::session::compaction {

// CJK symbols and punctuation, kana, Hangul syllables and the CJK ideograph blocks (the
// compatibility supplement from U+2F800 on is not among them).
bool is_cjk_char(char32_t c);

// 0 for the empty text; a ratio below 0.1 (or NaN) counts as 0.1; each quotient is computed in
// single precision and saturates at the 32-bit maximum, and so does their sum.
std::uint32_t estimate_text_tokens(std::string_view text, float cjk_chars_per_token,
                                   float non_cjk_chars_per_token);

}  // namespace libdrov::session::compaction
