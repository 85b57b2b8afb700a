// Unicode helpers over UTF-8 text held in `std::string_view`. Every function accepts any bytes:
// invalid sequences are never white space, count as one character per maximal invalid subpart
// and are never split apart. Nothing here throws, allocates beyond its result, or keeps state;
// any thread may call any function.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace libdrov::base::unicode {

// The Unicode White_Space property (U+0085 and U+00A0 are white space; U+200B and U+FEFF are not).
bool is_white_space(char32_t c);

// `text` without leading and/or trailing White_Space characters; a view into `text`.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// The non-empty runs of `text` separated by White_Space, in order.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Full Unicode lower-casing: multi-character mappings (U+0130 -> "i\u0307") and the final form
// of capital sigma at the end of a word. Invalid sequences are copied through unchanged.
std::string to_lower(std::string_view text);
// Lower-cases A-Z only; every other byte is copied unchanged.
std::string to_ascii_lower(std::string_view text);
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

// The number of Unicode scalar values; each maximal invalid subpart counts as one.
std::size_t char_count(std::string_view text);

bool is_valid_utf8(std::string_view text);
// `text` with each maximal invalid subpart replaced by one U+FFFD.
std::string from_utf8_lossy(std::string_view text);
// Appends the UTF-8 form of `c`; false (nothing appended) when it is no Unicode scalar value.
bool append_utf8(std::string& out, char32_t c);

// The extended grapheme clusters of `text`, in order, as views into it. The rules are those of
// Unicode 15.0 that utf8proc 2.8 implements, so the Indic conjunct rule of 15.1 is not applied
// (a virama does not join the next consonant). An invalid subpart segments as U+FFFD.
std::vector<std::string_view> graphemes(std::string_view text);
// The end of the extended grapheme cluster that starts at `start` (a cluster boundary, such as
// 0 or a previous end); text.size() when `start` is at or past the end. Walks one cluster.
std::size_t grapheme_end(std::string_view text, std::size_t start);

// Terminal columns, as a terminal outside an East Asian context draws them: 2 for East Asian
// Wide and Fullwidth, 0 for combining marks, zero-width and control characters and the Hangul
// vowels and final consonants that join a leading consonant, 1 otherwise.
std::size_t char_width(char32_t c);
// The columns of a text: the sum of its character widths, where an emoji presentation sequence
// (base + U+FE0F) and a flag (two regional indicators) are 2, an emoji joined by U+200D or a
// skin-tone modifier after an emoji adds 0, and each maximal invalid subpart counts 1 (U+FFFD).
std::size_t display_width(std::string_view text);
// The same in the East Asian context: ambiguous-width characters are 2, control characters are
// 1, and a CR directly followed by LF adds nothing beyond the LF.
std::size_t char_width_cjk(char32_t c);
std::size_t display_width_cjk(std::string_view text);

// The largest index <= `index` that starts a character (or is text.size()); for index beyond
// the end, text.size(). A maximal invalid subpart is one character here too.
std::size_t floor_char_boundary(std::string_view text, std::size_t index);
// The smallest index >= `index` that starts a character or is text.size().
std::size_t ceil_char_boundary(std::string_view text, std::size_t index);
bool is_char_boundary(std::string_view text, std::size_t index);

}  // namespace libdrov::base::unicode
