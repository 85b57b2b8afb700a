#include "base/text/display_width.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode.h"

namespace libdrov::base::text {
namespace {

namespace unicode = base::unicode;

constexpr std::size_t kLabelColumns = 64;
constexpr std::size_t kHeadColumns = 30;
constexpr std::size_t kTailColumns = 31;
constexpr std::size_t kEllipsisColumns = 3;

bool is_printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Printable ASCII is one column per byte, which spares the cluster walk for most texts.
std::size_t width_of(std::string_view text) {
  return is_printable_ascii(text) ? text.size() : unicode::display_width_cjk(text);
}

// The trailing whole clusters whose width fits `budget`, taken from the end until the next one
// would not fit or the budget is used up. Two forward walks and no record per cluster, since the
// text may be megabytes: the first sums the widths; the second finds the first cluster that fits
// together with everything after it while what follows it still leaves room (both conditions
// hold for every later cluster too, so that is where the backward walk would stop).
std::string_view tail_within_width(std::string_view text, std::size_t budget) {
  std::size_t total = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = unicode::grapheme_end(text, start);
    total += unicode::display_width_cjk(text.substr(start, end - start));
    start = end;
  }
  std::size_t before = 0;  // the width of the clusters before `start`
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = unicode::grapheme_end(text, start);
    const std::size_t from_here = total - before;
    const std::size_t width = unicode::display_width_cjk(text.substr(start, end - start));
    if (from_here <= budget && from_here - width < budget) return text.substr(start);
    before += width;
    start = end;
  }
  return text.substr(text.size());
}

}  // namespace

std::pair<std::string_view, std::string_view> split_at_display_width(std::string_view text,
                                                                     std::size_t budget) {
  if (is_printable_ascii(text)) {
    const std::size_t cut = std::min(budget, text.size());
    return {text.substr(0, cut), text.substr(cut)};
  }
  std::size_t used = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = unicode::grapheme_end(text, end);
    const std::size_t w = unicode::display_width_cjk(text.substr(end, next - end));
    if (used + w > budget) break;
    used += w;
    end = next;
    if (used == budget) break;
  }
  return {text.substr(0, end), text.substr(end)};
}

std::string truncate_graphemes(std::string_view text, std::size_t max) {
  if (width_of(text) <= max) return std::string(text);
  const std::size_t budget = max >= kEllipsisColumns ? max - kEllipsisColumns : 0;
  return fmt::format("{}...", split_at_display_width(text, budget).first);
}

std::string truncate_display_text(std::optional<std::string_view> text) {
  if (!text) return "*";
  std::string normalized;
  for (std::string_view word : unicode::split_whitespace(*text)) {
    if (!normalized.empty()) normalized.push_back(' ');
    normalized.append(word);
  }
  if (normalized.empty()) return "*";
  if (width_of(normalized) <= kLabelColumns) return normalized;
  const std::string_view head = split_at_display_width(normalized, kHeadColumns).first;
  const std::string_view tail = tail_within_width(normalized, kTailColumns);
  return fmt::format("{}...{}", head, tail);
}

}  // namespace libdrov::base::text
