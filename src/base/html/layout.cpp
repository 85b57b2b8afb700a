#include "base/html/layout.h"

namespace libdrov::base::html {

std::string prefix_lines(std::string_view text, std::string_view first, std::string_view rest) {
  std::string out;
  const std::string_view bare = rest.substr(0, rest.find_last_not_of(' ') + 1);
  bool first_line = true;
  while (true) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    out += first_line ? first : (line.empty() ? bare : rest);
    out += line;
    first_line = false;
    if (end == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string_view block_gap(BlockKind previous, BlockKind next, bool tight) {
  const bool paragraphs = previous == BlockKind::Paragraph && next == BlockKind::Paragraph;
  return tight && !paragraphs ? "\n" : "\n\n";
}

}  // namespace libdrov::base::html
