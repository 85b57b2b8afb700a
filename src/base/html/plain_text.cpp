/*
 * Lays a parsed document out as plain text in one recursive walk, with link targets gathered as
 * numbered notes at the end. Blocks call back into the block list for list items and quotes, each
 * time with a smaller width, and reach the inline spans at the leaves. The inline step gives each
 * link its number as it is met, so the notes can be written only once the whole body has been
 * rendered. A renderer holds the notes of one document, and each render starts with a new one.
 */
#include "base/html/plain_text.h"

#include <algorithm>
#include <map>
#include <vector>

#include "base/html/layout.h"
#include "base/html/parse.h"
#include "base/unicode.h"

namespace libdrov::base::html {
namespace {

// Narrower than this, nested blocks stop losing room to their indents.
constexpr std::size_t kMinWidth = 20;

class TextRenderer {
 public:
  std::string document(const Document& blocks, std::size_t width) {
    std::string out = this->blocks(blocks, width);
    if (!notes_.empty()) {
      out += "\n\n";
      for (std::size_t i = 0; i < notes_.size(); ++i) {
        if (i > 0) out += '\n';
        out += "[" + std::to_string(i + 1) + "]: " + notes_[i];
      }
    }
    return out;
  }

 private:
  std::string blocks(const std::vector<Block>& list, std::size_t width, bool tight = false) {
    std::string out;
    const Block* previous = nullptr;
    for (const Block& block : list) {
      std::string text = this->block(block, width);
      // A block that renders to nothing is skipped before the gap is chosen, and previous stays as
      // it was, so the gap depends on the two neighbours that really show.
      if (text.empty()) continue;
      if (previous != nullptr) out += block_gap(previous->kind, block.kind, tight);
      out += text;
      previous = &block;
    }
    return out;
  }

  std::string block(const Block& block, std::size_t width) {
    switch (block.kind) {
      case BlockKind::Paragraph: return wrap(inline_text(block.spans, false), width);
      case BlockKind::Heading:
        return std::string(static_cast<std::size_t>(block.level), '#') + " " + inline_text(block.spans, true);
      case BlockKind::List: {
        std::string out;
        std::uint64_t number = block.start;
        for (const auto& item : block.items) {
          // The number advances before the empty check: a list starting at 3 whose second item is
          // empty shows 3 and 5.
          const std::string marker = block.ordered ? std::to_string(number++) + ". " : "* ";
          if (item.empty()) continue;  // it has its number all the same
          if (!out.empty()) out += '\n';
          // The item loses as much width as its marker takes, and its later lines are indented to
          // match: four columns for "10. ", two for a bullet.
          out += prefix_lines(blocks(item, narrower(width, marker.size()), true), marker,
                              std::string(marker.size(), ' '));
        }
        return out;
      }
      case BlockKind::CodeBlock: return prefix_lines(block.code, "    ", "    ");
      case BlockKind::Quote: return prefix_lines(blocks(block.children, narrower(width, 2)), "> ", "> ");
      case BlockKind::Table: return table(block, width);
      case BlockKind::Rule: return "---";
    }
    return {};
  }

  // Never returns more than it was given, nor 0 for a positive width. Taking 2 from 80 gives 78,
  // from 21 gives 20, and a width of 10 stays 10.
  static std::size_t narrower(std::size_t width, std::size_t by) {
    return width > by + kMinWidth ? width - by : std::min(width, kMinWidth);
  }

  std::string table(const Block& block, std::size_t width) {
    const std::size_t columns = table_columns(block);
    const bool fill = fills_short_rows(block);
    std::vector<std::vector<std::string>> cells;
    for (const TableRow& row : block.rows) {
      auto& line = cells.emplace_back();
      // Each cell is rendered just once and kept, since its display width is needed before any row
      // can be written.
      for (const auto& cell : row.cells) line.push_back(inline_text(cell, true));
    }
    std::vector<std::size_t> widths(columns, 0);
    for (const auto& line : cells) {
      for (std::size_t c = 0; c < line.size(); ++c)
        widths[c] = std::max(widths[c], unicode::display_width(line[c]));
    }
    // Counts three columns for each separator; without the test, a table of no columns would wrap
    // around the unsigned subtraction. Widths 5 and 10 give 18, so the table is aligned at width
    // 18 but not at 17.
    std::size_t total = columns > 0 ? 3 * (columns - 1) : 0;
    for (std::size_t w : widths) total += w;
    const bool aligned = total <= width;
    std::string out;
    for (std::size_t r = 0; r < cells.size(); ++r) {
      std::string line;
      const std::size_t count = fill ? columns : cells[r].size();
      for (std::size_t c = 0; c < count; ++c) {
        const std::string_view cell =
            c < cells[r].size() ? std::string_view(cells[r][c]) : std::string_view();
        if (c > 0) line += " | ";
        line += cell;
        if (aligned && c + 1 < count) line.append(widths[c] - unicode::display_width(cell), ' ');
      }
      // For a line of blanks alone the search gives npos, and adding 1 makes it 0, so the whole
      // line is erased.
      line.erase(line.find_last_not_of(' ') + 1);
      if (!out.empty()) out += '\n';
      // Aligned lines must bypass wrap, which would collapse their padding to single blanks.
      out += aligned ? line : wrap(line, width);
      if (aligned && block.rows[r].header && r + 1 < cells.size()) {
        out += '\n';
        for (std::size_t c = 0; c < columns; ++c) {
          if (c > 0) out += "-+-";
          out.append(widths[c], '-');
        }
      }
    }
    return out;
  }

  // The spans as text; line breaks as line feeds unless `one_line`.
  std::string inline_text(const std::vector<Span>& spans, bool one_line) {
    std::string out;
    for (const Span& span : spans) append(out, span, one_line);
    return out;
  }

  void append(std::string& out, const Span& span, bool one_line) {
    switch (span.kind) {
      case SpanKind::Text:
      case SpanKind::Code:
      case SpanKind::Image: out += span.text; return;
      case SpanKind::Emphasis:
      case SpanKind::Strong:
      case SpanKind::Strike:
        for (const Span& child : span.children) append(out, child, one_line);
        return;
      case SpanKind::Link: {
        const std::size_t start = out.size();
        // Compares only what this link added, as out already holds the text before it.
        for (const Span& child : span.children) append(out, child, one_line);
        // A link that shows its own target needs no note.
        if (std::string_view(out).substr(start) == span.target) return;
        out += "[" + std::to_string(note(span.target)) + "]";
        return;
      }
      case SpanKind::Break: out += one_line ? ' ' : '\n'; return;
    }
  }

  // Numbers start at 1, one above the index in notes_, and a repeated target gets its first number
  // again: a, b, a give 1, 2, 1.
  std::size_t note(const std::string& target) {
    auto [it, added] = note_index_.try_emplace(target, notes_.size() + 1);
    if (added) notes_.push_back(target);
    return it->second;
  }

  // Greedy wrapping of each line of `text` at blanks.
  static std::string wrap(std::string_view text, std::size_t width) {
    std::string out;
    while (true) {
      const std::size_t end = text.find('\n');
      const std::string_view line = text.substr(0, end);
      std::size_t used = 0;
      bool first = true;
      for (std::string_view word : unicode::split_whitespace(line)) {
        const std::size_t w = unicode::display_width(word);
        // The 1 is the blank before the word. At width 10, words of 4 and 5 columns share a line
        // (4 + 1 + 5), and a third starts the next. A word wider than the width gets a line of its
        // own and is not split.
        if (!first && used + 1 + w > width) {
          out += '\n';
          used = 0;
          first = true;
        }
        if (!first) {
          out += ' ';
          ++used;
        }
        out += word;
        used += w;
        first = false;
      }
      if (end == std::string_view::npos) break;
      out += '\n';
      text.remove_prefix(end + 1);
    }
    return out;
  }

  std::vector<std::string> notes_;
  std::map<std::string, std::size_t, std::less<>> note_index_;
};

}  // namespace

// The width is a goal, not a hard limit: headings and code lines are not wrapped, and indents stop
// narrowing the text at kMinWidth.
std::string render_text(const Document& document, std::size_t width) {
  return TextRenderer{}.document(document, std::max(width, std::size_t{1}));
}

std::string html_to_text(std::string_view html, std::size_t width) {
  return render_text(parse_html(html), width);
}

}  // namespace libdrov::base::html
