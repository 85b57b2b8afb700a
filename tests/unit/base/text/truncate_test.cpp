#include "base/text/truncate.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace libdrov::base::text {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

TEST(PrefixWithinBytes, EndsOnACharacterBoundary) {
  const std::string text = "a\u00E9\u4E2D";  // characters start at 0, 1, 3; 6 bytes
  const struct {
    std::size_t max;
    std::string_view prefix;
    std::string_view suffix;
  } cases[] = {
      {0, "", ""},
      {1, "a", ""},
      {2, "a", ""},
      {3, "a\u00E9", "\u4E2D"},
      {5, "a\u00E9", "\u00E9\u4E2D"},
      {6, text, text},
      {100, text, text},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prefix_within_bytes(text, c.max), c.prefix) << c.max;
    EXPECT_EQ(suffix_within_bytes(text, c.max), c.suffix) << c.max;
  }
  EXPECT_EQ(prefix_within_bytes("\xE2\x82\xFF", 1), "");  // an invalid subpart is not split either
  EXPECT_EQ(prefix_within_bytes("\xE2\x82\xFF", 2), "\xE2\x82");
}

TEST(TruncateToByteCount, CutsByBytesAtCharacterBoundaries) {
  const struct {
    const char* name;
    std::string input;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"empty", "", 0, ""},
      {"exactly_max", "hello", 5, "hello"},
      {"one_over", "hello", 4, "hell..."},
      {"zero_keeps_first_character", "abc", 0, "a..."},
      {"first_character_wider_than_max", "\u4E2D\u6587", 2, "\u4E2D..."},
      {"boundary_inside_second", "\u4E2D\u6587", 5, "\u4E2D..."},
      {"fits", "\u4E2D\u6587", 6, "\u4E2D\u6587"},
      {"emoji_alone", "\U0001F600!", 0, "\U0001F600..."},
      {"invalid_subpart_kept_whole", "\xE2\x82\xFF", 1, "\xE2\x82..."},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_to_byte_count(c.input, c.max), c.expected) << c.name;
}

TEST(TruncateToCharCount, KeepsTheLimitInCharacters) {
  const struct {
    const char* name;
    std::string input;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"empty", "", 3, ""},
      {"fits_exactly", "abc", 3, "abc"},
      {"one_over", "abcd", 3, "..."},
      {"cut", "abcdef", 5, "ab..."},
      {"multibyte_fits", "\u00E9\u4E2D\U0001F600x", 4, "\u00E9\u4E2D\U0001F600x"},
      {"multibyte_cut", "\u00E9\u4E2D\U0001F600xy", 4, "\u00E9..."},
      {"invalid_subparts_are_characters", "\xE2\x82\xFF\xFFzz", 4, "\xE2\x82..."},
      {"summary_of_301", repeat("\u00E9", 301), 300, repeat("\u00E9", 297) + "..."},
      {"summary_of_300", repeat("\u00E9", 300), 300, repeat("\u00E9", 300)},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_to_char_count(c.input, c.max), c.expected) << c.name;
}

TEST(TruncateWithMarker, CutsAbove32000Bytes) {
  const std::string exact(32000, 'x');
  EXPECT_EQ(truncate_with_marker(exact), exact);
  EXPECT_EQ(truncate_with_marker(std::string(40000, 'x')), exact + "\u2026(truncated)");
  // A three-byte character across the limit is left out whole.
  const std::string straddling = std::string(31999, 'x') + "\u4E2D" + "tail";
  EXPECT_EQ(truncate_with_marker(straddling), std::string(31999, 'x') + "\u2026(truncated)");
}

TEST(TruncateLinesMiddle, KeepsHeadAndTailAndCountsTheLinesBetween) {
  const std::string lines = repeat("0123456789\n", 3000);  // 33000 bytes
  const std::string wide = repeat("\u4E2D", 10001);        // 30003 bytes, boundaries every 3
  const std::string odd = "a" + repeat("\u00E9", 15001);   // 30003 bytes, starts at odd offsets
  const std::string blank_lines = std::string(15000, 'a') + "\n\n" + std::string(15000, 'b');
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"short", "a\nb\n", "a\nb\n"},
      {"exactly_the_limit", std::string(30000, 'z'), std::string(30000, 'z')},
      {"lines", lines,
       lines.substr(0, 15000) + "\n\n... [274 lines truncated] ...\n\n" + lines.substr(18000)},
      {"wide_characters", wide,
       wide.substr(0, 15000) + "\n\n... [1 lines truncated] ...\n\n" + wide.substr(15003)},
      {"cut_inside_characters", odd,
       odd.substr(0, 14999) + "\n\n... [1 lines truncated] ...\n\n" + odd.substr(15003)},
      {"middle_of_line_ends", blank_lines,
       std::string(15000, 'a') + "\n\n... [2 lines truncated] ...\n\n" + std::string(15000, 'b')},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_lines_middle(c.input), c.expected) << c.name;
}

}  // namespace
}  // namespace libdrov::base::text
