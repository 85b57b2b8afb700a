#include "base/record/yaml_tree.h"

#include <yaml.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>

#include "base/text/decimal_range.h"

namespace libdrov::base::record {

namespace {

Place place_of(const yaml_mark_t& m) { return Place{m.line + 1, m.column + 1, 1}; }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Resolves a plain scalar: only the spellings listed in the header take a type other than text.
void resolve_plain(Node& n) {
  const std::string_view s = n.s;
  n.plain = true;
  n.kind = Node::Kind::String;
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") {
    n.kind = Node::Kind::Null;
    return;
  }
  if (s == "true" || s == "false") {
    n.kind = Node::Kind::Bool;
    n.b = s == "true";
    return;
  }
  std::string_view digits = s;
  const bool negative = digits.front() == '-';
  if (negative || digits.front() == '+') digits.remove_prefix(1);
  if (all_digits(digits)) {
    if (negative) {
      std::int64_t v = 0;
      if (std::from_chars(s.data(), s.data() + s.size(), v).ec == std::errc{}) {
        n.kind = Node::Kind::Signed;
        n.i = v;
        return;
      }
    } else {
      std::uint64_t v = 0;
      if (std::from_chars(digits.data(), digits.data() + digits.size(), v).ec == std::errc{}) {
        n.kind = Node::Kind::Unsigned;
        n.u = v;
        return;
      }
    }
  }
  // A float needs a digit and nothing but a sign, digits, one point and an exponent.
  std::string_view body = s;
  if (body.front() == '-' || body.front() == '+') body.remove_prefix(1);
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    n.kind = Node::Kind::Float;
    n.f = negative ? -HUGE_VAL : HUGE_VAL;
    return;
  }
  bool digit = false;
  bool point = false;
  bool exponent = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point && !exponent) {
      point = true;
    } else if ((c == 'e' || c == 'E') && digit && !exponent && i + 1 < body.size()) {
      exponent = true;
      if (body[i + 1] == '-' || body[i + 1] == '+') ++i;
    } else {
      return;
    }
  }
  // An exponent needs at least one digit ("1e+" is text).
  if (!digit || (exponent && (body.back() < '0' || body.back() > '9'))) return;
  double v = 0;
  const std::string text = body.front() == '.' ? "0" + std::string(body) : std::string(body);
  if (std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone here; the literal still names an infinity or a zero.
    v = text::above_double_range(body) ? HUGE_VAL : 0.0;
  }
  n.kind = Node::Kind::Float;
  n.f = negative ? -v : v;
}

class Builder {
 public:
  explicit Builder(std::string_view text) : node_budget_(16 * text.size() + 1024) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Builder() { yaml_parser_delete(&parser_); }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Read<Node> document() {
    for (;;) {
      auto e = next();
      if (!e) return std::unexpected(std::move(e.error()));
      switch (e->type) {
        case YAML_STREAM_START_EVENT:
        case YAML_DOCUMENT_START_EVENT: continue;
        case YAML_STREAM_END_EVENT: {
          Node empty;
          empty.place = Place{1, 1, 1};
          return empty;
        }
        default: return value(*e, 0);
      }
    }
  }

 private:
  struct Event {
    yaml_event_type_t type;
    Place place;
    Place end;
    std::string text;
    std::string anchor;  // the anchor a value defines, or the one an alias names
    bool plain = false;
    bool block = false;  // a block (indented) mapping
  };

  struct Size {
    std::size_t nodes = 0;
    std::size_t depth = 0;
  };

  static Size size_of(const Node& n) {
    Size out{1, 1};
    const auto add = [&out](const Node& child) {
      const Size s = size_of(child);
      out.nodes += s.nodes;
      out.depth = std::max(out.depth, s.depth + 1);
    };
    for (const Node& item : n.items) add(item);
    for (const Entry& e : n.entries) add(e.value);
    return out;
  }

  Read<Event> next() {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser_, &event)) {
      std::string problem = parser_.problem != nullptr ? parser_.problem : "invalid YAML";
      return std::unexpected(Failure{problem, place_of(parser_.problem_mark), {}});
    }
    Event out{event.type, place_of(event.start_mark), place_of(event.end_mark), {}, {}, false, false};
    const auto text = [](const yaml_char_t* a) {
      return a == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(a));
    };
    if (event.type == YAML_MAPPING_START_EVENT) {
      out.block = event.data.mapping_start.style == YAML_BLOCK_MAPPING_STYLE;
      out.anchor = text(event.data.mapping_start.anchor);
    }
    if (event.type == YAML_SEQUENCE_START_EVENT) out.anchor = text(event.data.sequence_start.anchor);
    if (event.type == YAML_ALIAS_EVENT) out.anchor = text(event.data.alias.anchor);
    if (event.type == YAML_SCALAR_EVENT) {
      out.text.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
      // A scalar tagged as text ("!!str 5", or "! 5") is text however it is written, like a quoted one.
      const std::string tag = text(event.data.scalar.tag);
      out.plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && tag != "!" && tag != YAML_STR_TAG;
      out.anchor = text(event.data.scalar.anchor);
    }
    yaml_event_delete(&event);
    return out;
  }

  // A value, remembered under its anchor when it has one. The anchor holds a copy of the value,
  // which counts against the budget like an alias's copy: anchors nested in anchors copy the
  // same nodes once per level.
  Read<Node> value(const Event& e, std::size_t depth) {
    auto n = plain_value(e, depth);
    if (n && !e.anchor.empty()) {
      nodes_ += size_of(*n).nodes;
      if (nodes_ > node_budget_) return std::unexpected(Failure{"repetition limit exceeded", e.place, {}});
      anchors_[e.anchor] = *n;
    }
    return n;
  }

  // An alias stands for a copy of its anchor's value. Copies count against a budget that grows
  // with the input, and may not nest deeper than the limit, so that a few lines cannot stand for
  // an exponential amount of data.
  Read<Node> alias(const Event& e, std::size_t depth) {
    const auto it = anchors_.find(e.anchor);
    if (it == anchors_.end()) return std::unexpected(Failure{"unknown anchor", e.place, {}});
    const Size size = size_of(it->second);
    if (depth + size.depth >= kYamlDepthLimit)
      return std::unexpected(Failure{"recursion limit exceeded", e.place, {}});
    nodes_ += size.nodes;
    if (nodes_ > node_budget_) return std::unexpected(Failure{"repetition limit exceeded", e.place, {}});
    return it->second;
  }

  Read<Node> plain_value(const Event& e, std::size_t depth) {
    ++nodes_;
    Node n;
    n.place = e.place;
    switch (e.type) {
      case YAML_SCALAR_EVENT:
        n.s = e.text;
        if (e.plain) {
          resolve_plain(n);
        } else {
          n.kind = Node::Kind::String;
        }
        return n;
      case YAML_ALIAS_EVENT: return alias(e, depth);
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: break;
      default: return std::unexpected(Failure{"unexpected YAML event", e.place, {}});
    }
    if (depth + 1 >= kYamlDepthLimit)
      return std::unexpected(Failure{"recursion limit exceeded", e.place, {}});
    const bool mapping = e.type == YAML_MAPPING_START_EVENT;
    n.kind = mapping ? Node::Kind::Table : Node::Kind::Array;
    for (;;) {
      auto item = next();
      if (!item) return std::unexpected(std::move(item.error()));
      if (item->type == YAML_SEQUENCE_END_EVENT || item->type == YAML_MAPPING_END_EVENT) return n;
      if (!mapping) {
        auto v = value(*item, depth + 1);
        if (!v) return v;
        n.items.push_back(std::move(*v));
        continue;
      }
      if (item->type != YAML_SCALAR_EVENT)
        return std::unexpected(Failure{"mapping keys must be scalars", item->place, {}});
      // serde_yaml places a block mapping at the ':' after its first key.
      if (e.block && n.entries.empty()) n.place = item->end;
      auto v_event = next();
      if (!v_event) return std::unexpected(std::move(v_event.error()));
      auto v = value(*v_event, depth + 1);
      if (!v) return v;
      n.entries.push_back(Entry{item->text, std::move(*v)});
    }
  }

  yaml_parser_t parser_;
  std::map<std::string, Node> anchors_;
  std::size_t nodes_ = 0;
  std::size_t node_budget_;
};

}  // namespace

Read<Node> parse_yaml(std::string_view text) {
  Builder b(text);
  return b.document();
}

std::string yaml_failure_text(const Failure& f) {
  std::string out = f.path.empty() ? f.message : f.path + ": " + f.message;
  if (f.place)
    out += " at line " + std::to_string(f.place->line) + " column " + std::to_string(f.place->column);
  return out;
}

}  // namespace libdrov::base::record
