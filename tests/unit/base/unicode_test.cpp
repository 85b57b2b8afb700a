#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace libdrov::base::unicode {
namespace {

struct TrimCase {
  const char* name;
  std::string input;
  std::string start;
  std::string end;
  std::string both;
};

TEST(Trim, RemovesWhiteSpaceByProperty) {
  const TrimCase cases[] = {
      {"empty", "", "", "", ""},
      {"ascii", " \t\r\n a b \n", "a b \n", " \t\r\n a b", "a b"},
      {"nbsp_ideographic_nel", "\u00A0\u3000\u0085x\u2028\u205F", "x\u2028\u205F", "\u00A0\u3000\u0085x",
       "x"},
      {"zero_width_space_kept", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"bom_kept", "\uFEFF x \uFEFF", "\uFEFF x \uFEFF", "\uFEFF x \uFEFF", "\uFEFF x \uFEFF"},
      {"only_space", " \u3000 ", "", "", ""},
      {"invalid_bytes_stop", " \xC3 \x80 ", "\xC3 \x80 ", " \xC3 \x80", "\xC3 \x80"},
      {"truncated_sequence_at_end", " \xE3\x80", "\xE3\x80", " \xE3\x80", "\xE3\x80"},
  };
  for (const TrimCase& c : cases) {
    EXPECT_EQ(trim_start(c.input), c.start) << c.name;
    EXPECT_EQ(trim_end(c.input), c.end) << c.name;
    EXPECT_EQ(trim(c.input), c.both) << c.name;
  }
}

TEST(IsValidUtf8, AcceptsWellFormedOnly) {
  const struct {
    const char* name;
    std::string input;
    bool expected;
  } cases[] = {
      {"empty", "", true},
      {"ascii", "hello", true},
      {"four_byte", "\xF0\x9F\x98\x80", true},
      {"max_scalar", "\xF4\x8F\xBF\xBF", true},
      {"nul_byte", std::string("a\0b", 3), true},
      {"lone_continuation", "\x80", false},
      {"overlong_slash", "\xC0\xAF", false},
      {"overlong_three", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above_max", "\xF4\x90\x80\x80", false},
      {"truncated", "\xE2\x82", false},
      {"f5_lead", "\xF5\x80\x80\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.input), c.expected) << c.name;
}

}  // namespace
}  // namespace libdrov::base::unicode
