// HTML to Markdown for a reader (a model or a person): ATX headings, "-" bullets and numbered
// items, fenced code blocks with their language, "*" and "**" emphasis, inline links and
// images, "> " quotes and pipe tables. Text that Markdown would read as markup is escaped.
// Never fails. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/html/document.h"

namespace libdrov::base::html {

std::string render_markdown(const Document& document);

std::string html_to_markdown(std::string_view html);

}  // namespace libdrov::base::html
