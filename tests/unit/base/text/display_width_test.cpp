#include "base/text/display_width.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "base/unicode.h"

namespace libdrov::base::text {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

constexpr std::string_view kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 2 columns

TEST(SplitAtDisplayWidth, TakesWholeClustersWithinTheBudget) {
  const struct {
    const char* name;
    std::string input;
    std::size_t budget;
    std::string head;
    std::string rest;
  } cases[] = {
      {"empty", "", 5, "", ""},
      {"zero_budget", "abc", 0, "", "abc"},
      {"ascii", "abcdef", 4, "abcd", "ef"},
      {"wide_does_not_fit", "\u4E2Da", 1, "", "\u4E2Da"},
      {"wide_fits", "\u4E2Da", 2, "\u4E2D", "a"},
      {"combining_stays_with_base", "a\u0301b", 1, "a\u0301", "b"},
      {"zero_width_after_full_budget_stays", "ab\u200Bc", 2, "ab", "\u200Bc"},
      {"crlf_is_one_column", "a\r\nb", 2, "a\r\n", "b"},
      {"flag_is_not_split", "\U0001F1EF\U0001F1F5\U0001F1FA\U0001F1F8", 3, "\U0001F1EF\U0001F1F5",
       "\U0001F1FA\U0001F1F8"},
      {"zwj_sequence_is_not_split", std::string(kFamily) + "x", 1, "", std::string(kFamily) + "x"},
      {"ambiguous_counts_two", "\u03B1\u03B2\u03B3", 5, "\u03B1\u03B2", "\u03B3"},
      {"invalid_bytes_one_column_each",
       "\xFF\xFE"
       "ab",
       1, "\xFF",
       "\xFE"
       "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_at_display_width(c.input, c.budget),
              (std::pair<std::string_view, std::string_view>(c.head, c.rest)))
        << c.name;
  }
}

TEST(TruncateGraphemes, FitsTheColumnsWithMarker) {
  const struct {
    const char* name;
    std::string input;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"ascii_cut", std::string(100, 'a'), 80, std::string(77, 'a') + "..."},
      {"ascii_exact", std::string(80, 'a'), 80, std::string(80, 'a')},
      // 61 columns left: a 31st wide character would need 62.
      {"wide_characters", repeat("\u4E2D", 40), 64, repeat("\u4E2D", 30) + "..."},
      {"ambiguous_greek", repeat("\u03B1", 40), 64, repeat("\u03B1", 30) + "..."},
      {"combining_within", repeat("e\u0301", 64), 64, repeat("e\u0301", 64)},
      {"combining_cut", repeat("e\u0301", 65), 64, repeat("e\u0301", 61) + "..."},
      {"zwj_sequences", repeat(kFamily, 40), 64, repeat(kFamily, 30) + "..."},
      {"tab_counts_one", "a\tb", 3, "a\tb"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_graphemes(c.input, c.max), c.expected) << c.name;
}

TEST(TruncateDisplayText, KeepsBothEndsOnOneLine) {
  std::string command;
  for (int i = 0; i < 100; ++i) command.push_back(static_cast<char>('!' + i % 90));
  const struct {
    const char* name;
    std::optional<std::string> input;
    std::string expected;
  } cases[] = {
      {"nothing", std::nullopt, "*"},
      {"blank", " \t\n\u3000", "*"},
      {"short", "ls -la", "ls -la"},
      {"exactly_64", std::string(64, 'c'), std::string(64, 'c')},
      {"long_ascii", command, command.substr(0, 30) + "..." + command.substr(69)},
      {"lines_and_tabs_joined", "  cd /tmp &&\n\tmake\t\tall \r\n", "cd /tmp && make all"},
      {"normalised_before_cut", std::string(40, 'a') + "\n\n\n\n" + std::string(40, 'b'),
       std::string(30, 'a') + "..." + std::string(31, 'b')},
      {"combining_clusters", repeat("e\u0301", 70), repeat("e\u0301", 30) + "..." + repeat("e\u0301", 31)},
      {"zwj_sequences", repeat(kFamily, 40), repeat(kFamily, 15) + "..." + repeat(kFamily, 15)},
      {"wide_tail_leaves_a_column", repeat("\u4E2D", 40),
       repeat("\u4E2D", 15) + "..." + repeat("\u4E2D", 15)},
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> input =
        c.input ? std::optional<std::string_view>(*c.input) : std::nullopt;
    EXPECT_EQ(truncate_display_text(input), c.expected) << c.name;
  }
}

long max_rss_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A label of a command of megabytes (a model may send one) costs about a copy of it, not a record
// per character.
TEST(TruncateDisplayText, AHugeTextCostsAboutACopyOfIt) {
  const std::string text = "\u00E9" + std::string(8'000'000, 'a');  // not all ASCII: read by clusters
  const long before = max_rss_kb();
  const std::string label = truncate_display_text(text);
  EXPECT_EQ(label, "\u00E9" + std::string(28, 'a') + "..." + std::string(31, 'a'));
  EXPECT_LT(max_rss_kb() - before, 24 * 1024);
}

// The whole clusters at the end of `text` that fit `budget`, taken backwards one by one until the
// next would not fit or the budget is used up.
std::string backward_tail(std::string_view text, std::size_t budget) {
  const auto clusters = base::unicode::graphemes(text);
  std::string tail;
  std::size_t used = 0;
  for (auto it = clusters.rbegin(); it != clusters.rend() && used < budget; ++it) {
    const std::size_t w = base::unicode::display_width_cjk(*it);
    if (used + w > budget) break;
    used += w;
    tail.insert(0, *it);
  }
  return tail;
}

// Long random mixes of wide, ambiguous, combining, joined and invalid pieces (fixed seed): the
// results stay within their columns and never cut a cluster, and a long label ends with the
// clusters a backward walk takes.
TEST(AnyBytes, ResultsStayWithinTheirColumns) {
  const std::string_view pieces[] = {
      "a",  "\u4E2D", "\u03B1", "e\u0301", "\U0001F468\u200D\U0001F469", "\U0001F1EF", "\xFF", "\xE4\xB8",
      "\t", "\r\n",   " ",      "\u200B"};
  std::mt19937 random(5102);
  for (int n = 0; n < 300; ++n) {
    std::string text;
    const std::size_t length = random() % 80;
    for (std::size_t i = 0; i < length; ++i) text.append(pieces[random() % std::size(pieces)]);
    const std::size_t budget = random() % 70;
    const auto [head, rest] = split_at_display_width(text, budget);
    EXPECT_EQ(std::string(head) + std::string(rest), text);
    EXPECT_LE(base::unicode::display_width_cjk(head), budget) << text;
    EXPECT_EQ(base::unicode::graphemes(head).size() + base::unicode::graphemes(rest).size(),
              base::unicode::graphemes(text).size())
        << text;
    EXPECT_LE(base::unicode::display_width_cjk(truncate_graphemes(text, budget + 3)), budget + 3) << text;
    const std::string label = truncate_display_text(text);
    EXPECT_LE(base::unicode::display_width_cjk(label), 64u) << text;
    std::string joined;
    for (std::string_view word : base::unicode::split_whitespace(text))
      joined += (joined.empty() ? "" : " ") + std::string(word);
    if (base::unicode::display_width_cjk(joined) > 64) {
      EXPECT_EQ(label,
                std::string(split_at_display_width(joined, 30).first) + "..." + backward_tail(joined, 31))
          << text;
    }
  }
}

}  // namespace
}  // namespace libdrov::base::text
