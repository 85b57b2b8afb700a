// HTML text (UTF-8) to its readable structure: gumbo parses the page as a browser would, and the
// tag table of tag_roles.h decides what each element becomes; white space is collapsed as a
// browser lays text out. Never fails: any bytes give some document. Nesting deeper than
// kMaxDepth keeps only its text, and markup nested twice as deep is flattened before it is
// parsed (nesting.h). Pure; any thread.
#pragma once

#include <string_view>

#include "base/html/document.h"

namespace libdrov::base::html {

inline constexpr int kMaxDepth = 256;

Document parse_html(std::string_view html);

// Whether a span shows anything: text other than white space, code, an image, or such a child.
bool has_content(const Span& span);

}  // namespace libdrov::base::html
