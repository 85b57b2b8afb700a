/*
 * Texts are cut into lines, each distinct line gets a number, and `diff_ids` compares the numbers
 * instead of the text. The resulting script is a run of ops in order, each with a position in both
 * versions and a length. Everything else reads that script: counting sums the lengths, while the
 * two listings fetch the lines again by index. `unified_hunks` first has the script trimmed and
 * split into hunks.
 */
#include "base/diff/line_diff.h"

#include <cstdint>
#include <unordered_map>

#include <fmt/format.h>

namespace libdrov::base::diff {
namespace {

// `start` counts from 0 and the header from 1: start 4 with count 3 gives "5,3", with count 1 just
// "5". An empty range keeps `start`, which is the 1-based number of the line before it, or 0 at
// the top.
void append_range(std::string& out, std::size_t start, std::size_t count) {
  if (count == 1) {
    fmt::format_to(std::back_inserter(out), "{}", start + 1);
  } else {
    fmt::format_to(std::back_inserter(out), "{},{}", count == 0 ? start : start + 1, count);
  }
}

void append_line(std::string& out, char sign, std::string_view line) {
  out.push_back(sign);
  out.append(line);
  if (line.empty() || line.back() != '\n') out.append("\n\\ No newline at end of file\n");
}

// One hunk: the ops [first, last] of the script, the equal runs at both ends already cut down
// to their context lines.
struct Hunk {
  std::vector<DiffOp> ops;
};

std::vector<Hunk> group_hunks(const std::vector<DiffOp>& script, std::size_t context) {
  std::vector<Hunk> hunks;
  bool has_change = false;
  for (const DiffOp& op : script) has_change = has_change || op.tag != OpTag::kEqual;
  // Also covers an empty script, so `front` and `back` below are valid.
  if (!has_change) return hunks;

  std::vector<DiffOp> ops = script;
  // A leading run keeps its last lines, so both positions move along: with 10 equal lines and a
  // context of 3, the op starts 7 lines later and has length 3. The trailing run keeps its first
  // lines and only gets shorter.
  if (ops.front().tag == OpTag::kEqual && ops.front().len > context) {
    const std::size_t cut = ops.front().len - context;
    ops.front().old_index += cut;
    ops.front().new_index += cut;
    ops.front().len = context;
  }
  if (ops.back().tag == OpTag::kEqual && ops.back().len > context) ops.back().len = context;

  Hunk current;
  for (std::size_t k = 0; k < ops.size(); ++k) {
    DiffOp op = ops[k];
    const bool inner = k > 0 && k + 1 < ops.size();
    // A long run between two changes closes one hunk and opens the next. With a context of 3, a
    // run of 7 gives 3 lines to each side and drops one; a run of 6 stays whole, as the two
    // contexts would touch.
    if (op.tag == OpTag::kEqual && inner && op.len > 2 * context) {
      current.ops.push_back({OpTag::kEqual, op.old_index, op.new_index, context});
      hunks.push_back(std::move(current));
      current = Hunk{};
      const std::size_t skip = op.len - context;
      op = {OpTag::kEqual, op.old_index + skip, op.new_index + skip, context};
    }
    // With a context of 0 the equal runs shrink to nothing; leaving them out makes a hunk start at
    // its first change.
    if (op.len > 0) current.ops.push_back(op);
  }
  if (!current.ops.empty()) hunks.push_back(std::move(current));
  return hunks;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text, LineBreaks breaks) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    bool ends = c == '\n';
    // In "a\r\nb" the "\r" doesn't end the line, as the "\n" after it does; the pair stays
    // together in "a\r\n".
    if (breaks == LineBreaks::kAnyBreak && c == '\r') ends = i + 1 == text.size() || text[i + 1] != '\n';
    if (ends) {
      lines.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

LineDiff diff_lines(std::string_view old_text, std::string_view new_text, LineBreaks breaks) {
  LineDiff diff;
  diff.old_lines = split_lines(old_text, breaks);
  diff.new_lines = split_lines(new_text, breaks);
  // Shared by both texts, so equal numbers mean equal lines, byte for byte. The break counts too:
  // "a" and "a\n" are different lines.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  ids.reserve(diff.old_lines.size() + diff.new_lines.size());
  auto intern = [&ids](const std::vector<std::string_view>& lines) {
    std::vector<std::uint32_t> out;
    out.reserve(lines.size());
    for (std::string_view line : lines) {
      // The size is read before the insertion, so a new line takes the next free number and a
      // known one keeps its own. Old "a\nb\n" and new "b\na\n" become 0, 1 and 1, 0.
      out.push_back(ids.try_emplace(line, static_cast<std::uint32_t>(ids.size())).first->second);
    }
    return out;
  };
  const std::vector<std::uint32_t> old_ids = intern(diff.old_lines);
  const std::vector<std::uint32_t> new_ids = intern(diff.new_lines);
  diff.ops = diff_ids(old_ids, new_ids);
  return diff;
}

LineCounts line_counts(const LineDiff& diff) {
  LineCounts counts;
  // A replaced line counts twice, as one removal and one addition.
  for (const DiffOp& op : diff.ops) {
    switch (op.tag) {
      case OpTag::kEqual: break;
      case OpTag::kDelete: counts.removals += op.len; break;
      case OpTag::kInsert: counts.additions += op.len; break;
    }
  }
  return counts;
}

std::string unified_hunks(const LineDiff& diff, std::size_t context) {
  std::string out;
  for (const Hunk& hunk : group_hunks(diff.ops, context)) {
    const DiffOp& first = hunk.ops.front();
    const DiffOp& last = hunk.ops.back();
    // An insertion takes up no old lines and a deletion no new ones, so their length counts on one
    // side only. Ops in a hunk adjoin, hence the distance from the first start to the last end is
    // the line count.
    const std::size_t old_end = last.old_index + (last.tag == OpTag::kInsert ? 0 : last.len);
    const std::size_t new_end = last.new_index + (last.tag == OpTag::kDelete ? 0 : last.len);
    out.append("@@ -");
    append_range(out, first.old_index, old_end - first.old_index);
    out.append(" +");
    append_range(out, first.new_index, new_end - first.new_index);
    out.append(" @@\n");
    for (const DiffOp& op : hunk.ops) {
      for (std::size_t k = 0; k < op.len; ++k) {
        switch (op.tag) {
          case OpTag::kEqual: append_line(out, ' ', diff.old_lines[op.old_index + k]); break;
          case OpTag::kDelete: append_line(out, '-', diff.old_lines[op.old_index + k]); break;
          case OpTag::kInsert: append_line(out, '+', diff.new_lines[op.new_index + k]); break;
        }
      }
    }
  }
  return out;
}

std::string change_lines(const LineDiff& diff) {
  std::string out;
  auto append = [&out](char sign, std::string_view line) {
    // Lines that differ only in the final "\n" are therefore listed with the same text, one with
    // '-' and one with '+'.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    out.push_back(sign);
    out.push_back(' ');
    out.append(line);
    out.push_back('\n');
  };
  for (const DiffOp& op : diff.ops) {
    for (std::size_t k = 0; k < op.len; ++k) {
      switch (op.tag) {
        case OpTag::kEqual: append(' ', diff.old_lines[op.old_index + k]); break;
        case OpTag::kDelete: append('-', diff.old_lines[op.old_index + k]); break;
        case OpTag::kInsert: append('+', diff.new_lines[op.new_index + k]); break;
      }
    }
  }
  return out;
}

}  // namespace libdrov::base::diff
