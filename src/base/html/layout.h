// Line helpers both renderers lay blocks out with. Pure; any thread.
#pragma once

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

}  // namespace libdrov::base::html
