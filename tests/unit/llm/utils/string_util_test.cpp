/*
 * Checks that truncate_chars takes its limit in bytes, cuts only between characters and adds dots
 * only after a cut.
 */
#include "llm/utils/string_util.h"

#include <gtest/gtest.h>

#include <string>

namespace libdrov::llm::utils {
namespace {

TEST(TruncateChars, CutsByBytesAtCharacterBoundaries) {
  // With two three-byte characters and a limit of 5, the cut falls back to byte 3. The first
  // character stays even when it is wider than the limit.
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
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.input, c.max), c.expected) << c.name;
}

}  // namespace
}  // namespace libdrov::llm::utils
