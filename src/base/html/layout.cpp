/*
 * Spacing and table arithmetic for laying out blocks as text, computed from the arguments alone.
 */
#include "base/html/layout.h"

#include <algorithm>

namespace libdrov::base::html {

std::string prefix_lines(std::string_view text, std::string_view first, std::string_view rest) {
  std::string out;
  // Empty lines get no trailing spaces: "> " shrinks to ">", and an all-space prefix to nothing,
  // as npos + 1 is 0.
  const std::string_view bare = rest.substr(0, rest.find_last_not_of(' ') + 1);
  bool first_line = true;
  while (true) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    out += first_line ? first : (line.empty() ? bare : rest);
    out += line;
    first_line = false;
    if (end == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string_view block_gap(BlockKind previous, BlockKind next, bool tight) {
  // Two paragraphs keep their blank line even when tight, or they would read as one.
  const bool paragraphs = previous == BlockKind::Paragraph && next == BlockKind::Paragraph;
  return tight && !paragraphs ? "\n" : "\n\n";
}

std::size_t table_columns(const Block& table) {
  std::size_t columns = 0;
  for (const TableRow& row : table.rows) columns = std::max(columns, row.cells.size());
  return columns;
}

bool fills_short_rows(const Block& table) {
  const std::size_t columns = table_columns(table);
  std::size_t cells = 0;
  std::size_t missing = 0;
  for (const TableRow& row : table.rows) {
    cells += row.cells.size();
    missing += columns - row.cells.size();
  }
  // Padding may at most double the cells: rows of 4, 1 and 1 pass (6 missing, 6 present), another
  // 1 fails (9 against 7).
  return missing <= cells;
}

}  // namespace libdrov::base::html
