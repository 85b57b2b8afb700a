/*
 * Runs the text helpers of base/unicode over tables of literal inputs, then over generated byte
 * strings. Inputs are raw bytes, so many rows hold malformed UTF-8, which the helpers must accept
 * and keep or count piece by piece. The tables pin exact answers; the later tests compare helpers
 * with one another, so that boundaries, clusters, counts and widths all follow one way of dividing
 * bytes into characters. There from_utf8_lossy serves as the reference: a raw text and its
 * repaired form must give matching results.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include <string>
#include <string_view>

namespace libdrov::base::unicode {
namespace {

// Front and back trimming get separate expectations because each must leave the other end
// untouched; both is what remains after the two together.
struct TrimCase {
  const char* name;
  std::string input;
  std::string start;
  std::string end;
  std::string both;
};

// U+200B and U+FEFF lack the White_Space property, so they stop a trim and shield the blanks
// behind them. Malformed bytes stop it too: E3 80 is the start of U+3000 (E3 80 80) without its
// last byte, so it stays in the text.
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

// Several rows sit right at a limit. F4 8F BF BF is U+10FFFF, the highest code point, while F4 90
// 80 80 would be 0x110000. C0 AF spells a slash in two bytes where one is enough, and ED A0 80
// would be the surrogate U+D800.
TEST(IsValidUtf8, AcceptsWellFormedOnly) {
  const struct {
    const char* name;
    // The nul_byte row passes an explicit length, since building the string from a bare literal
    // would stop at the NUL and test only "a".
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

// Code points that node's /\s/u matches, which is Unicode White_Space except for two: it also
// matches U+FEFF (a format character) and misses U+0085 (NEXT LINE).
TEST(IsWhiteSpace, MatchesTheWhiteSpacePropertyOverAllCodePoints) {
  std::set<char32_t> expected = {0x9,    0xA,    0xB,    0xC,    0xD,    0x20,   0xA0,   0x1680, 0x2000,
                                 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009,
                                 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
  expected.erase(0xFEFF);
  expected.insert(0x85);
  // The range includes the surrogates D800 to DFFF, which are not characters but must still get
  // the answer false.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // ASSERT ends the test at the first mismatch rather than reporting up to a million of them.
    // The cast makes the code point print as a hex number, as char32_t cannot be streamed as a
    // character here.
    ASSERT_EQ(is_white_space(c), expected.contains(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
}

// Malformed bytes count as word content, and a cut sequence does not swallow the blank after it:
// E2 82 followed by a newline gives the word E2 82. U+200B does not separate words.
TEST(SplitWhitespace, GivesTheNonEmptyRuns) {
  const struct {
    const char* name;
    std::string input;
    // These views point into string literals, which live for the whole program, so they stay valid
    // while the table is used.
    std::vector<std::string_view> expected;
  } cases[] = {
      {"empty", "", {}},
      {"only_space", " \t\u3000 ", {}},
      {"mixed", "  a\u3000b\u0085c\u200Bd\u00A0 ", {"a", "b", "c\u200Bd"}},
      {"no_space", "word", {"word"}},
      {"invalid_bytes_are_words", "\xFF \xE2\x82\n\x80", {"\xFF", "\xE2\x82", "\x80"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_whitespace(c.input), c.expected) << c.name;
}

// A capital sigma becomes U+03C2 only if a cased letter stands before it and none after it,
// looking past case-ignorable characters such as the apostrophe. So the one in "AΣ's" becomes
// U+03C3 because of the s, while "A'Σ." gets the final form. A malformed byte breaks that search,
// which is why the sigma after A and FF is not final. Results may also change length: U+0130
// becomes two code points.
TEST(ToLower, MapsFullUnicodeCaseWithFinalSigma) {
  // Expected values from node's String.prototype.toLowerCase, which uses the same full mappings
  // and the same final-sigma condition.
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"ascii", "Hello WORLD", "hello world"},
      {"dotted_capital_i", "\u0130stanbul", "i\u0307stanbul"},
      {"final_sigma_word", "\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3",
       "\u03BF\u03B4\u03C5\u03C3\u03C3\u03B5\u03C5\u03C2"},
      {"sigma_alone", "\u03A3", "\u03C3"},
      {"sigma_between_words", "A\u03A3 \u03A3B \u03A3", "a\u03C2 \u03C3b \u03C3"},
      {"sigma_before_case_ignorable", "A\u03A3's", "a\u03C3's"},
      {"sigma_after_case_ignorable", "A'\u03A3.", "a'\u03C2."},
      {"sigma_before_combining", "A\u03A3\u0301", "a\u03C2\u0301"},
      {"cyrillic_and_fullwidth", "\u041F\u0420\u0418\u0412\u0415\u0422 \uFF21\uFF22",
       "\u043F\u0440\u0438\u0432\u0435\u0442 \uFF41\uFF42"},
      {"titlecase_digraph", "\u01C5\u01C4", "\u01C6\u01C6"},
      {"cherokee", "\u13A0\uAB70", "\uAB70\uAB70"},
      {"deseret", "\U00010400\U00010428", "\U00010428\U00010428"},
      {"kelvin_and_angstrom", "\u212A\u212B", "k\u00E5"},
      {"german", "STRASSE \u1E9E", "strasse \u00DF"},
      {"invalid_bytes_copied", "A\xFF\xCE\xA3\xE2\x82", "a\xFF\xCF\x83\xE2\x82"},
      {"sigma_after_invalid", "\xFF\xCE\xA3", "\xFF\xCF\x83"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.input), c.expected) << c.name;
}

// The characters @ and [ stand directly before A and after Z. The pairs @ and `, [ and {, and the
// last bytes of É and é differ only in bit 0x20, exactly like a letter's two cases, so a
// comparison that merely ignored that bit would fail these rows.
TEST(AsciiCase, TouchesOnlyAsciiLetters) {
  EXPECT_EQ(to_ascii_lower("\u00C0BcZ@[\xFF"), "\u00C0bcz@[\xFF");
  const struct {
    std::string a;
    std::string b;
    bool expected;
  } cases[] = {
      {"HeLLo", "hello", true},
      {"", "", true},
      {"\u00C9", "\u00E9", false},
      {"a", "ab", false},
      {"@", "`", false},
      {"[", "{", false},
      {"Content-Type", "content-type", true},
  };
  for (const auto& c : cases) EXPECT_EQ(eq_ignore_ascii_case(c.a, c.b), c.expected) << c.a << " " << c.b;
}

// Each row serves three helpers: validity and character count are derived from input and expected,
// so they need no columns of their own.
struct LossyCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Expected values from node's TextDecoder, which replaces each maximal invalid subpart by one
// U+FFFD, as the Unicode standard recommends.
const LossyCase kLossyCases[] = {
    {"unicode_table_3_8", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
    {"overlong_two", "\xC0\xAF", "\uFFFD\uFFFD"},
    {"overlong_three", "\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},
    {"overlong_four", "\xF0\x80\x80\xAF", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"surrogate", "\xED\xA0\x80\xED\xBF\xBF", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"above_max", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"five_byte_form", "\xF8\x88\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"truncated_three", "\xE2\x82\x41", "\uFFFDA"},
    {"truncated_four_at_end", "\xF0\x9F\x98", "\uFFFD"},
    {"valid_four", "\xF0\x9F\x98\x80", "\U0001F600"},
    {"lone_lead_at_end", "\x41\xC2", "A\uFFFD"},
    {"noncharacter_is_valid", "\xEF\xBF\xBF", "\uFFFF"},
    {"fe_ff", "\xFE\xFF\x41", "\uFFFD\uFFFDA"},
    {"lead_then_lead", "\xE2\xF0\x9F\x98\x80", "\uFFFD\U0001F600"},
    {"continuations_after_valid", "\xC3\xA9\x80\x80\x80\x80\x80", "\u00E9\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"f4_max", "\xF4\x8F\xBF\xBF\xF4\x8F\xBF", "\U0010FFFF\uFFFD"},
};

// A subpart is the longest run that could still begin a valid sequence. In the first row F1 80 80,
// E1 80 and C2 are three such runs, hence three U+FFFD before the b. E0 80 AF also gives three,
// because 80 may not follow E0 and each byte then stands alone.
TEST(FromUtf8Lossy, ReplacesEachMaximalSubpart) {
  for (const LossyCase& c : kLossyCases) {
    EXPECT_EQ(from_utf8_lossy(c.input), c.expected) << c.name;
    // Repair changes a text exactly when something in it is malformed, so an unchanged result
    // doubles as the expected validity.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.name;
    // A malformed subpart counts as one character, like the U+FFFD that replaces it: E2 82 41
    // counts 2.
    EXPECT_EQ(char_count(c.input), char_count(c.expected)) << c.name;
  }
}

// Counts code points, neither bytes nor visible characters: the third text has 9 bytes and counts
// 3, while e with a combining accent counts 2.
TEST(CharCount, CountsScalarValues) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("abc"), 3u);
  EXPECT_EQ(char_count("\u00E9\u4E2D\U0001F600"), 3u);
  EXPECT_EQ(char_count("e\u0301"), 2u);
}

// Regional indicators pair up from the left, so five give two flags and a single one. A zero width
// joiner stays with what precedes it but joins the next character only between emoji, so "a",
// joiner, "b" splits before b. CR LF is one cluster, LF CR is two, and a control character takes
// no marks. A malformed subpart does take them, as U+FFFD would.
TEST(Graphemes, SplitsExtendedClusters) {
  // Expected values from node's Intl.Segmenter.
  const struct {
    const char* name;
    // Literals are broken after a \x escape when a hex digit follows, because the escape would
    // otherwise take in that digit: \x82 followed by a would read as \x82a.
    std::string input;
    std::vector<std::string_view> expected;
  } cases[] = {
      {"ascii", "abc", {"a", "b", "c"}},
      {"combining_acute", "e\u0301x\u0308\u0323", {"e\u0301", "x\u0308\u0323"}},
      {"family_zwj",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466!",
       {"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", "!"}},
      {"skin_tones",
       "\U0001F44D\U0001F3FD\U0001F44D\U0001F3FF\U0001F44D",
       {"\U0001F44D\U0001F3FD", "\U0001F44D\U0001F3FF", "\U0001F44D"}},
      {"flags_and_lone_indicator",
       "\U0001F1EF\U0001F1F5\U0001F1FA\U0001F1F8\U0001F1EB",
       {"\U0001F1EF\U0001F1F5", "\U0001F1FA\U0001F1F8", "\U0001F1EB"}},
      {"crlf",
       "a\x0d"
       "\x0a"
       "\x0a"
       "\x0d",
       {"a",
        "\x0d"
        "\x0a",
        "\x0a", "\x0d"}},
      {"hangul_jamo", "\u1100\u1161\u11A8\uD55C\u1100", {"\u1100\u1161\u11A8", "\uD55C", "\u1100"}},
      {"cjk", "\u4E2D\u6587\u5B57", {"\u4E2D", "\u6587", "\u5B57"}},
      {"heart_on_fire", "\u2764\uFE0F\u200D\U0001F525x", {"\u2764\uFE0F\u200D\U0001F525", "x"}},
      {"zwj_between_letters", "a\u200Db", {"a\u200D", "b"}},
      {"prepend", "\u0600\u0661\u0662", {"\u0600\u0661", "\u0662"}},
      {"keycap", "1\uFE0F\u20E32", {"1\uFE0F\u20E3", "2"}},
      {"rainbow_flag", "\U0001F3F3\uFE0F\u200D\U0001F308", {"\U0001F3F3\uFE0F\u200D\U0001F308"}},
      {"tag_sequence_flag",
       "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F.",
       {"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F", "."}},
      {"spacing_mark", "\u0915\u093E\u0916", {"\u0915\u093E", "\u0916"}},
      {"control_alone",
       "\x07"
       "\u0301",
       {"\x07", "\u0301"}},
      {"empty", "", {}},
      {"invalid_subpart_takes_marks",
       "\xFF\u0301\xE2\x82"
       "a",
       {"\xFF\u0301", "\xE2\x82", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(graphemes(c.input), c.expected) << c.name;
}

// The two widths differ for characters of ambiguous width, which take 2 columns instead of 1 in
// the CJK count, and for control characters, which take 1 instead of 0.
struct WidthCase {
  const char* name;
  std::string input;
  std::size_t width;
  std::size_t width_cjk;
};

// Width belongs to the cluster and is not the sum of its code points: a family of four joined
// emoji takes 2 columns, not 8. In the CJK count "a\r\nb\r" gives 4, as CR LF counts once. U+FE0F
// widens U+2764 from 1 to 2 but leaves a letter alone. Each malformed subpart takes 1 column in
// both counts.
TEST(DisplayWidth, CountsTerminalColumns) {
  const WidthCase cases[] = {
      {"empty", "", 0, 0},
      {"ascii", "abc", 3, 3},
      {"cjk", "\u4E2D\u6587", 4, 4},
      {"fullwidth_and_ideographic_space", "\uFF21\u3000", 4, 4},
      {"combining", "e\u0301\u0323", 1, 1},
      {"controls", "\t\n\x7F\x1B", 0, 4},
      {"crlf", "a\r\nb\r", 2, 4},
      {"ambiguous_greek", "\u03B1\u03B2", 2, 4},
      {"ambiguous_cyrillic", "\u0416", 1, 2},
      {"nbsp_and_soft_hyphen", "\u00A0\u00AD", 2, 3},
      {"zero_width", "\u200B\u2060\uFEFF", 0, 0},
      {"emoji", "\U0001F600", 2, 2},
      {"family_zwj", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 2, 2},
      {"skin_tone", "\U0001F44D\U0001F3FD", 2, 2},
      {"lone_skin_tone", "\U0001F3FD", 2, 2},
      {"flag", "\U0001F1EF\U0001F1F5", 2, 2},
      {"lone_indicator", "\U0001F1EB", 1, 1},
      {"two_flags_and_one", "\U0001F1EF\U0001F1F5\U0001F1FA\U0001F1F8\U0001F1EB", 5, 5},
      {"emoji_presentation", "\u2764\uFE0F", 2, 2},
      {"text_presentation", "\u2764", 1, 1},
      {"keycap", "1\uFE0F\u20E3", 2, 2},
      {"selector_after_letter", "a\uFE0F", 1, 1},
      {"zwj_between_letters", "a\u200Db", 2, 2},
      {"hangul_jamo", "\u1100\u1161\u11A8", 2, 2},
      {"invalid_bytes",
       "\xFF\xE2\x82"
       "a",
       3, 3},
  };
  for (const WidthCase& c : cases) {
    EXPECT_EQ(display_width(c.input), c.width) << c.name;
    EXPECT_EQ(display_width_cjk(c.input), c.width_cjk) << c.name;
  }
}

// Looks at one code point without its neighbours, so combining marks, the vowel jamo U+1160 and
// the selector U+FE0F are 0 here.
TEST(CharWidth, ByCharacterClass) {
  const struct {
    char32_t c;
    std::size_t width;
    std::size_t width_cjk;
  } cases[] = {
      {U'a', 1, 1},   {U'\n', 0, 1},  {0x00, 0, 1},   {0x85, 0, 1},    {0x4E2D, 2, 2},  {0x0301, 0, 0},
      {0x3000, 2, 2}, {0xFF01, 2, 2}, {0x200B, 0, 0}, {0x1160, 0, 0},  {0x1F600, 2, 2}, {0x00A0, 1, 1},
      {0x00A1, 1, 2}, {0x03B1, 1, 2}, {0xE000, 1, 2}, {0x20000, 2, 2}, {0xFE0F, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(char_width(c.c), c.width) << std::hex << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(char_width_cjk(c.c), c.width_cjk) << std::hex << static_cast<std::uint32_t>(c.c);
  }
}

TEST(CharBoundary, FloorAndCeil) {
  const std::string text = "a\u00E9\u4E2D\U0001F600";  // starts at 0, 1, 3, 6; ends at 10
  // The position in each array is the byte offset asked for. Offset 4 lies inside the character
  // that starts at 3, so it goes down to 3 and up to 6. Offsets 11 and 12 are past the end and
  // clamp to 10.
  const std::size_t floors[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10, 10};
  const std::size_t ceils[] = {0, 1, 3, 3, 6, 6, 6, 10, 10, 10, 10, 10, 10};
  // One bound serves both arrays, so they must keep the same length.
  for (std::size_t i = 0; i < std::size(floors); ++i) {
    EXPECT_EQ(floor_char_boundary(text, i), floors[i]) << i;
    EXPECT_EQ(ceil_char_boundary(text, i), ceils[i]) << i;
  }
}

// Cutting inside a character or an invalid subpart always yields more pieces than the whole
// had; cutting at a boundary never does. That decides every index of a messy text.
TEST(CharBoundary, AgreesWithDecodingOnInvalidBytes) {
  const std::string text =
      "\x80\x80\xE2\x82"
      "a\xC3\xA9\x80\x80\x80\x80\xF0\x9F\x98\x80\x80\xF4\x90\xED\xA0\x80\xE0\xA0\xC2";
  const std::size_t whole = char_count(text);
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // Cutting E2 82 in the middle leaves two pieces that count 1 each, so the sum exceeds the
    // whole by one. At i equal to the size, substr gives an empty string and the sum matches.
    const bool boundary = char_count(text.substr(0, i)) + char_count(text.substr(i)) == whole;
    EXPECT_EQ(is_char_boundary(text, i), boundary) << i;
    const std::size_t floor = floor_char_boundary(text, i);
    EXPECT_LE(floor, i);
    EXPECT_TRUE(is_char_boundary(text, floor)) << i;
    // Together with the check above, this proves that floor is the nearest boundary at or below i,
    // not just some boundary.
    for (std::size_t k = floor + 1; k <= i; ++k) EXPECT_FALSE(is_char_boundary(text, k)) << i << " " << k;
  }
  // The text ends in the lead byte C2, which must neither absorb the added blank nor be trimmed
  // with it.
  EXPECT_EQ(trim_end(text + " "), text);
}

// Random byte strings made of UTF-8 fragments (whole and cut sequences, stray continuation
// bytes, emoji pieces) with a fixed seed: every helper must accept them and agree with the others.
std::vector<std::string> fragment_texts() {
  // Some pieces complete each other when they land side by side, such as C3 and A9 or F0 9F and 98
  // 80; in other orders they stay malformed.
  const std::string_view pieces[] = {"a",        " ",        "\xC3",     "\xA9",       "\xE4\xB8", "\xAD",
                                     "\xF0\x9F", "\x98\x80", "\xED\xA0", "\xF4\x90",   "\x80",     "\xFF",
                                     "\u200D",   "\u0301",   "\u03A3",   "\U0001F1EF", "\r\n",     "\u3000"};
  // The standard fixes the sequence of mt19937 for a given seed. The plain remainders below keep
  // the texts equal on every platform, whereas the standard distributions may differ between
  // libraries.
  std::mt19937 random(20261227);
  std::vector<std::string> texts;
  for (int n = 0; n < 500; ++n) {
    std::string text;
    // Gives 0 to 23 pieces, so an empty text is possible.
    const std::size_t length = random() % 24;
    for (std::size_t i = 0; i < length; ++i) text.append(pieces[random() % std::size(pieces)]);
    texts.push_back(std::move(text));
  }
  return texts;
}

TEST(AnyBytes, HelpersAgreeWithEachOther) {
  for (const std::string& text : fragment_texts()) {
    const std::string lossy = from_utf8_lossy(text);
    // The comparisons below take lossy as their reference, so the test stops here if it is
    // malformed.
    ASSERT_TRUE(is_valid_utf8(lossy)) << text;
    EXPECT_EQ(char_count(lossy), char_count(text)) << text;
    // Lowercasing and repairing must give the same text in either order, so malformed bytes have
    // to affect the sigma rule just as U+FFFD does.
    EXPECT_EQ(from_utf8_lossy(to_lower(text)), to_lower(lossy)) << text;
    EXPECT_EQ(display_width(text), display_width(lossy)) << text;
    std::string joined;
    for (std::string_view cluster : graphemes(text)) {
      EXPECT_FALSE(cluster.empty()) << text;
      // Before the append, the length of joined is the offset at which this cluster starts.
      EXPECT_TRUE(is_char_boundary(text, joined.size())) << text;
      joined.append(cluster);
    }
    // The clusters must cover every byte, in order and without overlap.
    EXPECT_EQ(joined, text);
    EXPECT_EQ(graphemes(text).size(), graphemes(lossy).size()) << text;
    const std::string_view trimmed = trim(text);
    // The result must be one contiguous slice of the text; an empty result is always found.
    EXPECT_NE(text.find(trimmed), std::string::npos) << text;
    for (std::string_view word : split_whitespace(text)) EXPECT_EQ(trim(word), word) << text;
  }
}

}  // namespace
}  // namespace libdrov::base::unicode
