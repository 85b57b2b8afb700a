// HTML to plain text for a reader: paragraphs wrapped at a width (display columns; a word wider
// than the line keeps its own line), "#" before headings, "* " and numbered items with hanging
// indents, "> " quotes, code blocks as written and indented by four blanks, tables in aligned columns when
// they fit, and links numbered in the text ("[1]") with their targets listed at the end. Never fails. Pure;
// any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/html/document.h"

namespace libdrov::base::html {

std::string render_text(const Document& document, std::size_t width);

std::string html_to_text(std::string_view html, std::size_t width);

}  // namespace libdrov::base::html
