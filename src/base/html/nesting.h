// A bound on how deep markup nests before it reaches the parser. Each start tag makes the
// parser look through the elements still open, so markup of n unclosed elements costs it time
// quadratic in n: a few hundred kilobytes of "<div>" take seconds, the five megabytes a fetch
// allows take about an hour. Browsers cap the depth of the tree they build for the same reason.
//
// The markup is read as the tokenizer reads it (tags with quoted attribute values, comments,
// raw text) and the open elements are followed as far as the tags show them: an end tag closes
// the nearest open element of its name and those above it, and one that matches nothing is
// ignored. A start tag that would open an element deeper than the bound is left out, with the
// end tag that closes it; the text between them stays, and a block's tags leave a blank.
// Elements that never nest within their own kind or that nothing can be put in (void elements,
// those whose end tag may be omitted, links, tables, forms, raw text) are not counted. Linear in
// the length. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace libdrov::base::html {

// Formatting elements (b, i, font, ...) left open are opened again by the parser in every block
// that follows, each of them: n of them and m blocks make n * m elements, gigabytes from a page
// of a few hundred kilobytes. At most this many are kept open; more stay text.
inline constexpr std::size_t kMaxOpenFormatting = 4;

// The markup with the tags that open elements deeper than `max_depth`, or formatting elements
// beyond kMaxOpenFormatting, left out (and their end tags), or none when no tag is left out, as
// for every page of ordinary depth.
std::optional<std::string> flatten_deep_nesting(std::string_view html, std::size_t max_depth);

// The markup without its tags, comments and the content of its raw text elements (scripts,
// styles): its text, with character references still to decode, a blank for each tag of a
// block, row, cell or break, and an empty comment wherever the text on either side of what went
// would join into markup or a reference.
std::string strip_markup(std::string_view html);

}  // namespace libdrov::base::html
