// Line diffs of two texts: splitting into lines, the edit script over them, the numbers of added
// and removed lines, unified-diff hunks and the full listing of both versions. Lines are views
// into the texts, which must outlive the LineDiff. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/diff/myers.h"

namespace libdrov::base::diff {

// Where a line ends. kLineFeed: after "\n" only (a carriage return is part of the line).
// kAnyBreak: after "\n", "\r\n", or a "\r" that no "\n" follows. Either way the break belongs
// to its line, and a last piece without a break is a line when it is not empty.
enum class LineBreaks : std::uint8_t { kLineFeed, kAnyBreak };

std::vector<std::string_view> split_lines(std::string_view text, LineBreaks breaks);

struct LineDiff {
  std::vector<std::string_view> old_lines;
  std::vector<std::string_view> new_lines;
  std::vector<DiffOp> ops;
};

LineDiff diff_lines(std::string_view old_text, std::string_view new_text, LineBreaks breaks);

struct LineCounts {
  std::size_t additions = 0;
  std::size_t removals = 0;
  friend bool operator==(const LineCounts&, const LineCounts&) = default;
};

LineCounts line_counts(const LineDiff& diff);

// The hunks of a unified diff with `context` unchanged lines around each change: "@@ -a,b +c,d @@"
// headers (a count of 1 is left out; an empty range names the line before it), then each line
// with its sign; a line without a final "\n" is followed by "\n\\ No newline at end of file\n".
// Changes more than 2 * context unchanged lines apart go into separate hunks. Empty when the
// texts have the same lines.
std::string unified_hunks(const LineDiff& diff, std::size_t context);

// Every line of both versions, unchanged lines once: a sign (' ', '-' or '+'), a blank, the line
// without its final "\n" (a carriage return stays) and "\n". No headers and no line numbers.
std::string change_lines(const LineDiff& diff);

}  // namespace libdrov::base::diff
