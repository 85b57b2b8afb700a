// The readable structure of an HTML page, as both renderers (Markdown, plain text) need it:
// blocks (paragraphs, headings, lists, code, quotes, tables, rules) holding inline spans (text,
// emphasis, code, links, images, line breaks). Built by parse_html; plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace libdrov::base::html {

enum class SpanKind : std::uint8_t { Text, Code, Emphasis, Strong, Strike, Link, Image, Break };

struct Span {
  SpanKind kind = SpanKind::Text;
  std::string text;            // Text: white space collapsed; Code: its text; Image: the alt text
  std::string target;          // Link: href; Image: src
  std::vector<Span> children;  // Emphasis, Strong, Strike, Link
  friend bool operator==(const Span&, const Span&) = default;
};

enum class BlockKind : std::uint8_t { Paragraph, Heading, List, CodeBlock, Quote, Table, Rule };

struct Block;

struct TableRow {
  std::vector<std::vector<Span>> cells;
  bool header = false;  // in <thead> or made of <th> cells only
  friend bool operator==(const TableRow&, const TableRow&) = default;
};

struct Block {
  BlockKind kind = BlockKind::Paragraph;
  int level = 0;                          // Heading: 1 to 6
  std::vector<Span> spans;                // Paragraph, Heading
  std::string code;                       // CodeBlock: the text as written, without a last line feed
  std::string language;                   // CodeBlock: from a "language-x" style class, or empty
  bool ordered = false;                   // List
  std::uint64_t start = 1;                // List: the first number of an ordered list
  std::vector<std::vector<Block>> items;  // List: the blocks of each item (some none, if ordered)
  std::vector<Block> children;            // Quote
  std::vector<TableRow> rows;             // Table
  friend bool operator==(const Block&, const Block&) = default;
};

using Document = std::vector<Block>;

}  // namespace libdrov::base::html
