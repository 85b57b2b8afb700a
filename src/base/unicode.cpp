#include "base/unicode.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstring>

#include "base/unicode_decode.h"
#include "base/unicode_tables.h"

namespace libdrov::base::unicode {
namespace {

constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kEmojiPresentationSelector = 0xFE0F;
constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

int boundclass(char32_t c) { return utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->boundclass; }

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }
bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool is_emoji_modifier(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool is_extended_pictographic(char32_t c) {
  return boundclass(c) == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
}

// utf8proc's width, except that the medial vowels and final consonants of conjoining Hangul
// Jamo are zero width: they join the leading consonant into one syllable block.
std::size_t base_width(char32_t c) {
  if ((c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF)) return 0;
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
  return w < 0 ? 0 : static_cast<std::size_t>(w);
}

std::size_t char_width_in(char32_t c, bool east_asian) {
  if (is_control(c)) return east_asian ? 1 : 0;
  const std::size_t w = base_width(c);
  if (east_asian && w == 1 && is_east_asian_ambiguous(c)) return 2;
  return w;
}

// Sums character widths, then corrects for the sequences a terminal draws as one glyph: an
// emoji presentation sequence (base + U+FE0F) is two columns, an emoji joined to the one before
// by U+200D and a skin-tone modifier after an emoji add nothing, and a pair of regional
// indicators (a flag) is two columns in all.
std::size_t text_width(std::string_view text, bool east_asian) {
  std::size_t total = 0;
  bool in_emoji = false;        // the last characters were an emoji and its modifiers
  bool joined = false;          // ... followed by a zero-width joiner
  bool open_indicator = false;  // an odd regional indicator starts a flag
  std::size_t previous_width = 0;
  char32_t previous = 0;
  bool previous_valid = false;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    i += d.length;
    const char32_t c = d.code_point;
    std::size_t w = 0;
    if (!d.valid) {
      w = 1;  // shown as U+FFFD
      in_emoji = joined = open_indicator = false;
    } else if (c == '\r' && i < text.size() && text[i] == '\n') {
      w = 0;  // CR LF is one line end
    } else if (c == kEmojiPresentationSelector) {
      w = previous_valid && previous_width == 1 && has_emoji_presentation_sequence(previous) ? 1 : 0;
    } else if (c == kZeroWidthJoiner) {
      joined = in_emoji;
    } else if (is_emoji_modifier(c) && in_emoji) {
      w = 0;
    } else if (joined && is_extended_pictographic(c)) {
      w = 0;
      joined = false;
    } else if (is_regional_indicator(c)) {
      w = open_indicator ? 1 : char_width_in(c, east_asian);
      open_indicator = !open_indicator;
      in_emoji = false;
    } else {
      w = char_width_in(c, east_asian);
      in_emoji = is_extended_pictographic(c);
      joined = false;
      open_indicator = false;
    }
    if (c != kZeroWidthJoiner && c != kEmojiPresentationSelector && !is_emoji_modifier(c)) {
      previous = c;
      previous_width = w;
      previous_valid = d.valid;
    } else {
      previous_valid = false;
    }
    total += w;
  }
  return total;
}

// The final-sigma context: a cased letter before, none after, skipping case-ignorable
// characters on both sides. Invalid bytes end the search.
bool cased_before(std::string_view text, std::size_t end) {
  while (end > 0) {
    const Decoded d = decode_before(text, end);
    if (!d.valid) return false;
    if (!is_case_ignorable(d.code_point)) return is_cased(d.code_point);
    end -= d.length;
  }
  return false;
}

bool cased_after(std::string_view text, std::size_t start) {
  while (start < text.size()) {
    const Decoded d = decode_at(text, start);
    if (!d.valid) return false;
    if (!is_case_ignorable(d.code_point)) return is_cased(d.code_point);
    start += d.length;
  }
  return false;
}

}  // namespace

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Decoded d = decode_at(text, i);
    if (!d.valid || !is_white_space(d.code_point)) break;
    i += d.length;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const Decoded d = decode_before(text, end);
    if (!d.valid || !is_white_space(d.code_point)) break;
    end -= d.length;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    const bool space = d.valid && is_white_space(d.code_point);
    if (space && in_word) words.push_back(text.substr(word_start, i - word_start));
    if (!space && !in_word) word_start = i;
    in_word = !space;
    i += d.length;
  }
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte));
      ++i;
      continue;
    }
    const Decoded d = decode_at(text, i);
    if (!d.valid) {
      out.append(text.substr(i, d.length));
    } else if (d.code_point == 0x0130) {
      out.append("i\u0307");  // the only unconditional lower-case mapping to two characters
    } else if (d.code_point == 0x03A3) {
      const bool final = cased_before(text, i) && !cased_after(text, i + d.length);
      out.append(final ? "\u03C2" : "\u03C3");
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.code_point))));
    }
    i += d.length;
  }
  return out;
}

std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : decode_at(text, i).length;
  }
  return count;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Most text is ASCII: step eight bytes at a time while no high bit is set.
    std::uint64_t word = 0;
    if (text.size() - i >= sizeof word) {
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode_at(text, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::string from_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run_start = 0;  // valid bytes are copied a run at a time
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode_at(text, i);
    if (!d.valid) {
      out.append(text.substr(run_start, i - run_start));
      out.append(kReplacementUtf8);
      run_start = i + d.length;
    }
    i += d.length;
  }
  out.append(text.substr(run_start));
  return out;
}

bool append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  utf8proc_uint8_t buffer[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  return true;
}

std::size_t grapheme_end(std::string_view text, std::size_t start) {
  if (start >= text.size()) return text.size();
  utf8proc_int32_t state = 0;
  char32_t previous = 0;
  for (std::size_t i = start; i < text.size();) {
    const Decoded d = decode_at(text, i);
    // An invalid subpart segments as the U+FFFD that stands for it.
    const char32_t c = d.valid ? d.code_point : kReplacementCharacter;
    if (i > start && utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                                      static_cast<utf8proc_int32_t>(c), &state)) {
      return i;
    }
    previous = c;
    i += d.length;
  }
  return text.size();
}

std::vector<std::string_view> graphemes(std::string_view text) {
  std::vector<std::string_view> clusters;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = grapheme_end(text, start);
    clusters.push_back(text.substr(start, end - start));
    start = end;
  }
  return clusters;
}

std::size_t char_width(char32_t c) { return char_width_in(c, false); }
std::size_t char_width_cjk(char32_t c) { return char_width_in(c, true); }
std::size_t display_width(std::string_view text) { return text_width(text, false); }
std::size_t display_width_cjk(std::string_view text) { return text_width(text, true); }

std::size_t floor_char_boundary(std::string_view text, std::size_t index) {
  if (index >= text.size()) return text.size();
  if (!is_continuation(static_cast<unsigned char>(text[index]))) return index;
  // Only a lead byte at most three bytes back can start a sequence that covers `index`; a
  // continuation byte that no such sequence covers is a character of its own.
  const std::size_t earliest = index >= 3 ? index - 3 : 0;
  for (std::size_t s = index; s-- > earliest;) {
    if (is_continuation(static_cast<unsigned char>(text[s]))) continue;
    return s + decode_at(text, s).length > index ? s : index;
  }
  return index;
}

std::size_t ceil_char_boundary(std::string_view text, std::size_t index) {
  if (index >= text.size()) return text.size();
  const std::size_t floor = floor_char_boundary(text, index);
  return floor == index ? index : floor + decode_at(text, floor).length;
}

bool is_char_boundary(std::string_view text, std::size_t index) {
  return index == text.size() || (index < text.size() && floor_char_boundary(text, index) == index);
}

}  // namespace libdrov::base::unicode
