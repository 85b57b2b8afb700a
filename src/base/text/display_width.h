// Shortening texts shown in a terminal by the columns they occupy (display width in the East
// Asian context) without cutting inside a grapheme cluster. Pure functions over any bytes; the
// views returned point into the argument.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace libdrov::base::text {

// (head, rest) with head + rest == text: the leading whole clusters whose width fits `budget`.
std::pair<std::string_view, std::string_view> split_at_display_width(std::string_view text,
                                                                     std::size_t budget);

// The text when it is at most `max` columns wide; otherwise the head that fits `max - 3`
// columns followed by "..." ("{}..."). Callers pass `max` of at least 3.
std::string truncate_graphemes(std::string_view text, std::size_t max);

// A one-line label of at most 64 columns keeping both ends of the text: white-space runs become
// single blanks, and a wider text becomes 30 columns, "...", and 31 columns ("{}...{}").
// "*" for nothing or a blank text.
std::string truncate_display_text(std::optional<std::string_view> text);

}  // namespace libdrov::base::text
