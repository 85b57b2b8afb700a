#include "llm/utils/string_util.h"

#include <fmt/format.h>

#include "base/text/truncate.h"
#include "base/unicode.h"

namespace libdrov::llm::utils {

std::string truncate_chars(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::string_view kept = base::text::prefix_within_bytes(text, max_bytes);
  // A budget smaller than the first character still keeps that character, so the cut text
  // always says what it began with.
  if (kept.empty()) kept = text.substr(0, base::unicode::ceil_char_boundary(text, 1));
  return fmt::format("{}...", kept);
}

}  // namespace libdrov::llm::utils
