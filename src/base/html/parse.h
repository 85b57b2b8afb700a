// HTML text (UTF-8) to its readable structure: gumbo parses the page as a browser would, and the
// tag table of tag_roles.h decides what each element becomes; white space is collapsed as a
// browser lays text out. Never fails: any bytes give some document. Nesting deeper than
// kMaxDepth keeps only its text, and markup nested twice as deep is flattened before it is
// parsed (nesting.h). Pure but for the parser's time limit; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "base/html/document.h"

namespace libdrov::base::html {

inline constexpr int kMaxDepth = 256;
// Lists and quotes inside more lists and quotes than this are laid out as plain blocks at that
// depth. Each level indents every line inside it, so a page of a few megabytes nested a few
// hundred levels deep would else render to gigabytes, and take minutes to.
inline constexpr int kMaxBlockDepth = 32;

// What the parser may allocate for one page: kParseMemoryPerByte times its length, at least
// kMinParseMemory. Ordinary pages take 20 to 30 times their length; markup that needs more than
// the bound (hundreds of thousands of elements of a few bytes each, say) is read for its text
// alone (strip_markup in nesting.h), or gives an empty document if even that does not fit.
inline constexpr std::size_t kParseMemoryPerByte = 96;
inline constexpr std::size_t kMinParseMemory = 64 * 1024 * 1024;

// How long the parser may take over one page. The five megabytes a fetch allows take it well
// under a second; markup whose nesting the bound above misjudges can take it time that grows
// with the square of its length, and past this it is read for its text alone, as past its memory.
inline constexpr std::chrono::milliseconds kParseTimeLimit{10'000};

Document parse_html(std::string_view html);
Document parse_html(std::string_view html, std::size_t memory_limit,
                    std::chrono::milliseconds time_limit = kParseTimeLimit);

// Whether a span shows anything: text other than white space, code, an image, or such a child.
bool has_content(const Span& span);

// Whether a link or image address is of `scheme` (lower case, its ":" included), compared as a
// browser compares schemes: without regard to ASCII case.
bool has_scheme(std::string_view address, std::string_view scheme);

}  // namespace libdrov::base::html
