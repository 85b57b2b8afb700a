// The characters HTML itself reads as white space: space, tab, line feed, form feed and carriage
// return (not every Unicode space, nor the vertical tab).
#pragma once

namespace libdrov::base::html {

inline bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace libdrov::base::html
