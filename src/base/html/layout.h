// Line helpers both renderers lay blocks out with. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/html/document.h"

namespace libdrov::base::html {

// Every line of `text` after a prefix: `first` on the first line, `rest` on the others, where
// an empty line gets `rest` without its trailing blanks.
std::string prefix_lines(std::string_view text, std::string_view first, std::string_view rest);

// What stands between two blocks: a blank line; inside a tight list item a line feed, unless
// both are paragraphs.
std::string_view block_gap(BlockKind previous, BlockKind next, bool tight);

// The number of cells of a table's widest row.
std::size_t table_columns(const Block& table);

// Whether a table's short rows are filled up to its widest row with empty cells: only while the
// filling is no more than the table's own cells. One stray row of thousands of cells would else
// give every other row as many, and a page of a few megabytes a text of hundreds of gigabytes.
bool fills_short_rows(const Block& table);

}  // namespace libdrov::base::html
