/*
 * Cuts a text after a number of characters, not bytes, stepping from one character boundary to the
 * next.
 */
#include "llm/tools/web/truncate_output.h"

#include "base/unicode.h"

namespace libdrov::llm::tools::web {

std::string browser_truncate_output(std::string_view text, std::size_t max_chars) {
  std::size_t at = 0;
  for (std::size_t kept = 0; kept < max_chars && at < text.size(); ++kept) {
    // One byte on, then up to the next boundary: in "é!" `at` goes 0, 2, 3.
    at = base::unicode::ceil_char_boundary(text, at + 1);
  }
  if (at >= text.size()) return std::string(text);
  std::string out(text.substr(0, at));
  out += kTruncatedMarker;
  return out;
}

}  // namespace libdrov::llm::tools::web
