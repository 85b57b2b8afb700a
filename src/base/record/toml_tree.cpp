#include "base/record/toml_tree.h"

#include <toml++/toml.h>
#include <algorithm>
#include <exception>
#include <sstream>

namespace libdrov::base::record {

namespace {

Place place_of(const toml::source_region& r) {
  Place p{r.begin.line, r.begin.column, 1};
  if (r.end.line == r.begin.line && r.end.column > r.begin.column) p.width = r.end.column - r.begin.column;
  return p;
}

bool before(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

// The first character of `line` that is not a blank.
Place line_start(std::string_view text, std::size_t line) {
  std::size_t at = 0;
  for (std::size_t l = 1; l < line && at < text.size(); ++l) {
    const std::size_t nl = text.find('\n', at);
    at = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  std::size_t column = 1;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at, ++column;
  return Place{line, column, 1};
}

Node convert(const toml::node& n) {
  Node out;
  out.place = place_of(n.source());
  switch (n.type()) {
    case toml::node_type::table: {
      out.kind = Node::Kind::Table;
      // toml++ keeps keys sorted; the order they were written in is the order of their places.
      std::vector<std::pair<const toml::key*, const toml::node*>> entries;
      for (const auto& [key, value] : *n.as_table()) entries.emplace_back(&key, &value);
      std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return before(a.first->source().begin, b.first->source().begin);
      });
      for (const auto& [key, value] : entries)
        out.entries.push_back(Entry{std::string(key->str()), convert(*value)});
      break;
    }
    case toml::node_type::array:
      out.kind = Node::Kind::Array;
      for (const toml::node& item : *n.as_array()) out.items.push_back(convert(item));
      break;
    case toml::node_type::string:
      out.kind = Node::Kind::String;
      out.s = n.as_string()->get();
      break;
    case toml::node_type::integer:
      // TOML integers are signed 64-bit whatever their sign, and never select a variant by position.
      out.kind = Node::Kind::Signed;
      out.i = n.as_integer()->get();
      break;
    case toml::node_type::floating_point:
      out.kind = Node::Kind::Float;
      out.f = n.as_floating_point()->get();
      break;
    case toml::node_type::boolean:
      out.kind = Node::Kind::Bool;
      out.b = n.as_boolean()->get();
      break;
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: {
      out.kind = Node::Kind::Datetime;
      std::ostringstream text;
      if (auto d = n.as_date()) text << d->get();
      if (auto t = n.as_time()) text << t->get();
      if (auto dt = n.as_date_time()) text << dt->get();
      out.s = text.str();
      break;
    }
    case toml::node_type::none: break;
  }
  return out;
}

}  // namespace

Read<Node> parse_toml(std::string_view text) {
  try {
    toml::table root = toml::parse(text);
    Node out = convert(root);
    out.place = Place{1, 1, 1};
    return out;
  } catch (const toml::parse_error& e) {
    Place p = place_of(e.source());
    const std::string description(e.description());
    // toml++ finds a repeated key at its value; the toml crates point at the start of the line
    // that repeats it, which is where a reader looks for the key.
    if (description.find("cannot redefine existing") != std::string::npos) p = line_start(text, p.line);
    return std::unexpected(Failure{description, p, {}});
  } catch (const std::exception& e) {
    return failure(e.what());
  }
}

std::string toml_failure_text(std::string_view text, const Failure& f) {
  if (!f.place) return f.message + "\n";
  const Place& p = *f.place;
  // The failing line, found by counting line feeds.
  std::string_view rest = text;
  for (std::size_t line = 1; line < p.line && !rest.empty(); ++line) {
    const std::size_t nl = rest.find('\n');
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  }
  std::string_view content = rest.substr(0, rest.find('\n'));
  if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
  // Characters, not bytes, from the start of the line: UTF-8 continuation bytes do not count.
  std::size_t line_chars = 0;
  for (unsigned char c : content) {
    if ((c & 0xC0) != 0x80) ++line_chars;
  }
  const std::size_t column = p.column == 0 ? 0 : p.column - 1;
  const std::size_t room = line_chars > column ? line_chars - column : 0;
  const std::size_t marks = std::max<std::size_t>(1, std::min(p.width, room));
  const std::string number = std::to_string(p.line);
  const std::string gutter(number.size() + 1, ' ');
  std::string out = "TOML parse error at line " + number + ", column " + std::to_string(column + 1) + "\n";
  out += gutter + "|\n";
  out += number + " | " + std::string(content) + "\n";
  out += gutter + "|" + std::string(column + 1, ' ') + std::string(marks, '^') + "\n";
  out += f.message + "\n";
  return out;
}

}  // namespace libdrov::base::record
