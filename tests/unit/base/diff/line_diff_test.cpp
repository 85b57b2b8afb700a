/*
 * Table-driven checks of how text is cut into lines and how a line diff is printed. split_lines is
 * tested alone; the other two tests run two texts through diff_lines and compare the printed form,
 * as hunks with limited context or as a full listing with counts. The hunk test breaks lines at LF
 * only, while the listing test also breaks at a lone CR.
 */
#include "base/diff/line_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace libdrov::base::diff {
namespace {

using Lines = std::vector<std::string_view>;

// Each break stays at the end of its line, so joining the pieces gives the text back, and no empty
// piece follows a final break. The modes differ on a lone CR: "a\rb\n" is one line for kLineFeed
// and two for kAnyBreak. CR LF stays one break, so "\r\r\n" splits into "\r" and "\r\n".
TEST(SplitLines, BreaksBelongToTheirLines) {
  const struct {
    std::string_view text;
    Lines line_feed;
    Lines any_break;
  } cases[] = {
      {"", {}, {}},
      {"a", {"a"}, {"a"}},
      {"a\n", {"a\n"}, {"a\n"}},
      {"a\nb", {"a\n", "b"}, {"a\n", "b"}},
      {"\n\n", {"\n", "\n"}, {"\n", "\n"}},
      {"a\r\nb\r\n", {"a\r\n", "b\r\n"}, {"a\r\n", "b\r\n"}},
      {"a\rb\n", {"a\rb\n"}, {"a\r", "b\n"}},
      {"a\r", {"a\r"}, {"a\r"}},
      {"\r\r\n", {"\r\r\n"}, {"\r", "\r\n"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_lines(c.text, LineBreaks::kLineFeed), c.line_feed) << c.text;
    EXPECT_EQ(split_lines(c.text, LineBreaks::kAnyBreak), c.any_break) << c.text;
  }
}

// Both ends are included. The default 0 for `changed` matches no line here, since the callers
// count from 1 or 2.
std::string numbered(int from, int to, int changed = 0) {
  std::string out;
  for (int i = from; i <= to; ++i) out += (i == changed ? "changed " : "line ") + std::to_string(i) + "\n";
  return out;
}

TEST(UnifiedHunks, HeadersContextAndMarkers) {
  const struct {
    const char* name;
    std::string old_text;
    std::string new_text;
    std::string expected;
  } cases[] = {
      {"same text", "a\n", "a\n", ""},
      {"one line of ten", numbered(1, 10), numbered(1, 10, 5),
       "@@ -3,5 +3,5 @@\n line 3\n line 4\n-line 5\n+changed 5\n line 6\n line 7\n"},
      {"create three lines", "", "a\nb\nc\n", "@@ -0,0 +1,3 @@\n+a\n+b\n+c\n"},
      {"delete everything", "a\nb\n", "", "@@ -1,2 +0,0 @@\n-a\n-b\n"},
      {"single line counts are left out", "a\n", "b\n", "@@ -1 +1 @@\n-a\n+b\n"},
      {"no newline at the end", "a\nb", "a\nc",
       "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n\\ No newline at end of file\n"},
      {"newline added at the end", "a", "a\n", "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n"},
      {"insert at the start", "b\nc\nd\n", "a\nb\nc\nd\n", "@@ -1,2 +1,3 @@\n+a\n b\n c\n"},
      {"four unchanged lines between changes make one hunk", numbered(1, 6), "x\n" + numbered(2, 5) + "y\n",
       "@@ -1,6 +1,6 @@\n-line 1\n+x\n line 2\n line 3\n line 4\n line 5\n-line 6\n+y\n"},
      {"five unchanged lines between changes make two hunks", numbered(1, 7), "x\n" + numbered(2, 6) + "y\n",
       "@@ -1,3 +1,3 @@\n-line 1\n+x\n line 2\n line 3\n@@ -5,3 +5,3 @@\n line 5\n line 6\n-line 7\n+y\n"},
      {"carriage returns stay in the lines", "a\r\nb\r\n", "a\r\nc\r\n",
       "@@ -1,2 +1,2 @@\n a\r\n-b\r\n+c\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unified_hunks(diff_lines(c.old_text, c.new_text, LineBreaks::kLineFeed), 2), c.expected)
        << c.name;
  }
}

// A line without LF at its end gets one in the listing, so "a\nb" prints as "+ a\n+ b\n", and a
// line ended by a lone CR prints with "\r\n". The counts are added lines first, then removed ones.
TEST(ChangeLines, ListsEveryLineOfBothVersions) {
  const struct {
    const char* name;
    std::string_view old_text;
    std::string_view new_text;
    std::string_view expected;
    LineCounts counts;
  } cases[] = {
      {"both empty", "", "", "", {0, 0}},
      {"new file", "", "a\nb", "+ a\n+ b\n", {2, 0}},
      {"unchanged lines are kept whole",
       "a\nb\nc\nd\ne\nf\ng\n",
       "a\nb\nc\nX\ne\nf\ng\n",
       "  a\n  b\n  c\n- d\n+ X\n  e\n  f\n  g\n",
       {1, 1}},
      {"append to a last line without a break", "a\nb", "a\nbc\n", "  a\n- b\n+ bc\n", {1, 1}},
      {"carriage returns stay", "a\r\nb\r\n", "a\r\nc\r\n", "  a\r\n- b\r\n+ c\r\n", {1, 1}},
      {"a lone carriage return ends a line", "a\rb\n", "a\rc\n", "  a\r\n- b\n+ c\n", {1, 1}},
      {"a break is part of the line", "a", "a\n", "- a\n+ a\n", {1, 1}},
  };
  for (const auto& c : cases) {
    const LineDiff diff = diff_lines(c.old_text, c.new_text, LineBreaks::kAnyBreak);
    EXPECT_EQ(change_lines(diff), c.expected) << c.name;
    EXPECT_EQ(line_counts(diff), c.counts) << c.name;
  }
}

}  // namespace
}  // namespace libdrov::base::diff
