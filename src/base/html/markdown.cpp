#include "base/html/markdown.h"

#include <algorithm>

#include "base/html/layout.h"
#include "base/html/parse.h"

namespace libdrov::base::html {
namespace {

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether `text`, at an "&", starts what Markdown would read as a character reference ("&name;",
// "&#60;", "&#x3C;"): a page that shows "&lt;" as text would otherwise come out showing "<".
bool starts_reference(std::string_view text) {
  std::size_t at = 1;
  if (at < text.size() && text[at] == '#') ++at;
  const std::size_t first = at;
  while (at < text.size() && is_alnum(text[at])) ++at;
  return at > first && at < text.size() && text[at] == ';';
}

// Text with the characters that would start inline markup escaped; "_" inside a word stays.
// Every "~" is escaped: GitHub-flavoured Markdown strikes text through between single tildes as
// well as between pairs, and a tilde inside a word opens or closes one as well as at its edges.
void append_escaped(std::string& out, std::string_view text, bool escape_pipes) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
      case '*':
      case '`':
      case '[':
      case ']':
      case '~': out += '\\'; break;
      case '|':
        if (escape_pipes) out += '\\';
        break;
      case '_': {
        const bool inside_word =
            i > 0 && i + 1 < text.size() && is_alnum(text[i - 1]) && is_alnum(text[i + 1]);
        if (!inside_word) out += '\\';
        break;
      }
      case '<': out += "&lt;"; continue;
      case '&':
        if (starts_reference(text.substr(i))) out += '\\';
        break;
      default: break;
    }
    out += c;
  }
}

// A line that Markdown would read as a heading, quote, list item, rule or code fence gets its
// marker escaped.
void escape_line_start(std::string& line) {
  if (line.empty()) return;
  const char c = line.front();
  if (c == '#' || c == '>' || c == '=' || line.starts_with("~~~")) {
    line.insert(0, 1, '\\');
    return;
  }
  if ((c == '-' || c == '+') && (line.size() == 1 || line[1] == ' ' || line[1] == c)) {
    line.insert(0, 1, '\\');
    return;
  }
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits > 0 && digits < line.size() && (line[digits] == '.' || line[digits] == ')') &&
      (digits + 1 == line.size() || line[digits + 1] == ' ')) {
    line.insert(digits, 1, '\\');
  }
}

std::size_t longest_run(std::string_view text, char c) {
  std::size_t best = 0, run = 0;
  for (char x : text) {
    run = x == c ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// `escape_pipes`: in a table cell, where a "|" would end the cell even inside an address. A
// backslash would escape the closing ")", and a leading "<" open an address in angle brackets,
// leaving the link unclosed and the rest read as text and raw HTML; so "\\", "<" and ">" are
// escaped, which Markdown reads back as the characters themselves.
std::string link_target(std::string_view target, bool escape_pipes) {
  std::string out;
  for (char c : target) {
    if ((c == '|' && escape_pipes) || c == '\\' || c == '<' || c == '>') {
      out += '\\';
      out += c;
    } else if (c == ' ') {
      out += "%20";
    } else if (c == '(' || c == ')') {
      out += c == '(' ? "%28" : "%29";
    } else {
      out += c;
    }
  }
  return out;
}

struct InlineRenderer {
  bool one_line = false;      // line breaks become blanks
  bool escape_pipes = false;  // "|" would end a table cell

  // Decorations of one kind side by side share their delimiters: "*a**b*" would read as one
  // emphasis holding "a**b". One inside another of its kind (`open`, a bit per kind) shows no
  // differently and adds none: "**a**" would read as strong, "~~~~a~~~~" as text.
  void spans(std::string& out, const std::vector<Span>& list, unsigned open = 0) const {
    for (std::size_t i = 0; i < list.size();) {
      const std::string_view mark = delimiter(list[i].kind);
      if (mark.empty()) {
        one(out, list[i++], open);
        continue;
      }
      const unsigned bit = 1U << static_cast<unsigned>(list[i].kind);
      if ((open & bit) != 0) {
        spans(out, list[i++].children, open);
        continue;
      }
      std::string inner;
      for (const SpanKind kind = list[i].kind; i < list.size() && list[i].kind == kind; ++i)
        spans(inner, list[i].children, open | bit);
      delimited(out, mark, inner);
    }
  }

  static std::string_view delimiter(SpanKind kind) {
    switch (kind) {
      case SpanKind::Emphasis: return "*";
      case SpanKind::Strong: return "**";
      case SpanKind::Strike: return "~~";
      case SpanKind::Text:
      case SpanKind::Code:
      case SpanKind::Link:
      case SpanKind::Image:
      case SpanKind::Break: return {};
    }
    return {};
  }

  // Delimiters go around the inner text, with the blanks and line breaks at its edges moved
  // outside: a mark after a blank or at the start of a line cannot close, nor one before a
  // blank or at the end of a line open, and would be shown as it is.
  static void delimited(std::string& out, std::string_view mark, const std::string& inner) {
    const std::size_t first = inner.find_first_not_of(" \n");
    if (first == std::string::npos) {
      out += inner;
      return;
    }
    const std::size_t last = inner.find_last_not_of(" \n");
    out.append(inner, 0, first);
    out += mark;
    out.append(inner, first, last + 1 - first);
    out += mark;
    out.append(inner, last + 1);
  }

  void one(std::string& out, const Span& span, unsigned open) const {
    switch (span.kind) {
      case SpanKind::Text: append_escaped(out, span.text, escape_pipes); return;
      case SpanKind::Code: {
        const std::string fence(longest_run(span.text, '`') + 1, '`');
        const bool pad = span.text.front() == '`' || span.text.back() == '`';
        out += fence;
        if (pad) out += ' ';
        if (escape_pipes) {
          for (char c : span.text) {
            if (c == '|') out += '\\';
            out += c;
          }
        } else {
          out += span.text;
        }
        if (pad) out += ' ';
        out += fence;
        return;
      }
      case SpanKind::Emphasis:
      case SpanKind::Strong:
      case SpanKind::Strike: {
        std::string inner;
        spans(inner, span.children, open | 1U << static_cast<unsigned>(span.kind));
        delimited(out, delimiter(span.kind), inner);
        return;
      }
      case SpanKind::Link: {
        std::string inner;
        spans(inner, span.children, open);
        // Text that ends in "!" would make "![" of the link, an image.
        if (!out.empty() && out.back() == '!') out.insert(out.size() - 1, 1, '\\');
        out += '[';
        out += inner;
        out += "](";
        out += link_target(span.target, escape_pipes);
        out += ')';
        return;
      }
      case SpanKind::Image:
        if (has_scheme(span.target, "data:") || span.target.empty()) {
          append_escaped(out, span.text, escape_pipes);
          return;
        }
        out += "![";
        append_escaped(out, span.text, escape_pipes);
        out += "](";
        out += link_target(span.target, escape_pipes);
        out += ')';
        return;
      case SpanKind::Break: out += one_line ? " " : "  \n"; return;
    }
  }
};

std::string paragraph(const std::vector<Span>& spans) {
  std::string text;
  InlineRenderer{}.spans(text, spans);
  // Each line on its own: a break may put a marker-like text at a line's start.
  std::string out;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    escape_line_start(line);
    out += line;
    if (end < text.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

// Blocks apart by a blank line; in a tight list item only paragraphs that follow each other are.
std::string render_blocks(const std::vector<Block>& blocks, bool tight);

std::string table(const Block& block) {
  const std::size_t columns = table_columns(block);
  const bool fill = fills_short_rows(block);
  const InlineRenderer cells{.one_line = true, .escape_pipes = true};
  // The head always has every column; a body row left short reads as filled with empty cells.
  auto row_line = [&](const TableRow* row, bool head) {
    std::string line = "|";
    const std::size_t count = head || fill || row == nullptr ? columns : row->cells.size();
    for (std::size_t c = 0; c < count; ++c) {
      std::string cell;
      if (row != nullptr && c < row->cells.size()) cells.spans(cell, row->cells[c]);
      line += ' ';
      line += cell;
      line += " |";
    }
    return line;
  };
  std::string out;
  std::size_t first_body = 0;
  // A pipe table needs a head: the first row when it is one, else an empty head.
  if (block.rows.front().header) {
    out += row_line(&block.rows.front(), true);
    first_body = 1;
  } else {
    out += row_line(nullptr, true);
  }
  out += "\n|";
  for (std::size_t c = 0; c < columns; ++c) out += " --- |";
  for (std::size_t r = first_body; r < block.rows.size(); ++r) {
    out += '\n';
    out += row_line(&block.rows[r], false);
  }
  return out;
}

std::string list(const Block& block) {
  std::string out;
  std::uint64_t number = block.start;
  for (const auto& item : block.items) {
    const std::string marker = block.ordered ? std::to_string(number++) + ". " : "- ";
    if (item.empty()) continue;  // it has its number all the same
    const std::string body = render_blocks(item, true);
    if (!out.empty()) out += '\n';
    out += prefix_lines(body, marker, std::string(marker.size(), ' '));
  }
  return out;
}

std::string block_text(const Block& block) {
  switch (block.kind) {
    case BlockKind::Paragraph: return paragraph(block.spans);
    case BlockKind::Heading: {
      std::string text;
      InlineRenderer{.one_line = true}.spans(text, block.spans);
      // A run of "#" that ends the heading after a blank would be read as its closing marks.
      const std::size_t marks = text.find_last_not_of('#') + 1;
      if (marks < text.size() && (marks == 0 || text[marks - 1] == ' ')) text.insert(marks, 1, '\\');
      return std::string(static_cast<std::size_t>(block.level), '#') + " " + text;
    }
    case BlockKind::List: return list(block);
    case BlockKind::CodeBlock: {
      const std::string fence(std::max<std::size_t>(3, longest_run(block.code, '`') + 1), '`');
      // A backtick or a line break after the fence keeps it from opening, and the code would
      // be read as Markdown and raw HTML: such a language is left out.
      const bool usable = block.language.find_first_of("`\n\r") == std::string::npos;
      return fence + (usable ? block.language : std::string()) + "\n" + block.code + "\n" + fence;
    }
    case BlockKind::Quote: return prefix_lines(render_blocks(block.children, false), "> ", "> ");
    case BlockKind::Table: return table(block);
    case BlockKind::Rule: return "---";
  }
  return {};
}

std::string render_blocks(const std::vector<Block>& blocks, bool tight) {
  std::string out;
  const Block* previous = nullptr;
  for (const Block& block : blocks) {
    std::string text = block_text(block);
    if (text.empty()) continue;
    if (previous != nullptr) out += block_gap(previous->kind, block.kind, tight);
    out += text;
    previous = &block;
  }
  return out;
}

}  // namespace

std::string render_markdown(const Document& document) { return render_blocks(document, false); }

std::string html_to_markdown(std::string_view html) { return render_markdown(parse_html(html)); }

}  // namespace libdrov::base::html
