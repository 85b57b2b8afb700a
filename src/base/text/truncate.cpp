#include "base/text/truncate.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode.h"

namespace libdrov::base::text {
namespace {

constexpr std::size_t kMarkerLimitBytes = 32000;
constexpr std::size_t kLinesLimitBytes = 30000;
constexpr std::size_t kLinesKeepBytes = 15000;
constexpr std::string_view kEllipsis = "...";

// Lines as a line iterator sees them: pieces ended by "\n", plus a last piece without a line
// end only when it is not empty.
std::size_t count_lines(std::string_view text) {
  const auto ends = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return ends + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

}  // namespace

std::string_view prefix_within_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  return text.substr(0, unicode::floor_char_boundary(text, max_bytes));
}

std::string_view suffix_within_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  return text.substr(unicode::ceil_char_boundary(text, text.size() - max_bytes));
}

std::string truncate_to_byte_count(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::string_view kept = prefix_within_bytes(text, max_bytes);
  // A budget smaller than the first character still keeps that character, so the cut text
  // always says what it began with.
  if (kept.empty()) kept = text.substr(0, unicode::ceil_char_boundary(text, 1));
  return fmt::format("{}{}", kept, kEllipsis);
}

std::string truncate_to_char_count(std::string_view text, std::size_t max_chars) {
  const std::size_t keep = max_chars >= kEllipsis.size() ? max_chars - kEllipsis.size() : 0;
  std::size_t end = 0;
  std::size_t count = 0;
  std::size_t keep_end = 0;
  // Stop as soon as the text is known to be too long, so a huge text is not walked to its end.
  while (end < text.size() && count <= max_chars) {
    if (count == keep) keep_end = end;
    end = unicode::ceil_char_boundary(text, end + 1);
    ++count;
  }
  if (count <= max_chars) return std::string(text);
  return fmt::format("{}...", text.substr(0, keep_end));
}

std::string truncate_with_marker(std::string_view text) {
  if (text.size() <= kMarkerLimitBytes) return std::string(text);
  return fmt::format("{}\u2026(truncated)", prefix_within_bytes(text, kMarkerLimitBytes));
}

std::string truncate_lines_middle(std::string_view text) {
  if (text.size() <= kLinesLimitBytes) return std::string(text);
  const std::string_view head = prefix_within_bytes(text, kLinesKeepBytes);
  const std::string_view tail = suffix_within_bytes(text, kLinesKeepBytes);
  const std::string_view middle = text.substr(head.size(), text.size() - head.size() - tail.size());
  return fmt::format("{}\n\n... [{} lines truncated] ...\n\n{}", head, count_lines(middle), tail);
}

}  // namespace libdrov::base::text
