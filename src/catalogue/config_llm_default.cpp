/*
 * Reads the default model settings from an embedded TOML text and converts catalogue numbers to
 * double. model_defaults parses the text on first use and keeps the result; parse_model_defaults
 * can be called alone and reports failure to its caller. The debug writers serve the error message
 * of catalogue_number.
 */
#include "catalogue/config_llm_default.h"

#include <cmath>
#include <string>

#include "base/record/read.h"
#include "catalogue/catalogue_text.h"

namespace libdrov::catalogue {

namespace {

namespace record = base::record;

// A float the way the reader's own value texts show one: "1.0", "0.5", "inf", "NaN".
std::string float_debug(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string out = record::float_text(v);
  // Keeps floats distinct from integers: a text of "1" becomes "1.0", while one with a point or
  // exponent stays as it is.
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

// A TOML value as its kind and content: Integer(1), String("a"), Array([Boolean(true)]), Table({...}).
std::string value_debug(const record::Node& node, int depth) {
  // Bounds the recursion on deeply nested values; what lies deeper is shown as "..".
  if (depth > 64) return "..";
  switch (node.kind) {
    case record::Node::Kind::Null: return "None";
    case record::Node::Kind::Bool: return std::string("Boolean(") + (node.b ? "true" : "false") + ")";
    case record::Node::Kind::Unsigned: return "Integer(" + std::to_string(node.u) + ")";
    case record::Node::Kind::Signed: return "Integer(" + std::to_string(node.i) + ")";
    case record::Node::Kind::Float: return "Float(" + float_debug(node.f) + ")";
    case record::Node::Kind::String: return "String(" + record::quote_text(node.s) + ")";
    case record::Node::Kind::Datetime: return "Datetime(" + node.s + ")";
    case record::Node::Kind::Array: {
      std::string out = "Array([";
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        if (i > 0) out += ", ";
        out += value_debug(node.items[i], depth + 1);
      }
      return out + "])";
    }
    case record::Node::Kind::Table: {
      std::string out = "Table({";
      for (std::size_t i = 0; i < node.entries.size(); ++i) {
        if (i > 0) out += ", ";
        out += record::quote_text(node.entries[i].key) + ": " + value_debug(node.entries[i].value, depth + 1);
      }
      return out + "})";
    }
  }
  return {};
}

}  // namespace

// Integers are accepted where a float is expected, so 1 and 1.0 read alike. Integers beyond 2^53
// may be rounded. The remaining kinds are listed without a default, so a compiler can warn when a
// new one is added.
record::Read<double> catalogue_number(const record::Node& node) {
  switch (node.kind) {
    case record::Node::Kind::Unsigned: return static_cast<double>(node.u);
    case record::Node::Kind::Signed: return static_cast<double>(node.i);
    case record::Node::Kind::Float: return node.f;
    case record::Node::Kind::Null:
    case record::Node::Kind::Bool:
    case record::Node::Kind::String:
    case record::Node::Kind::Datetime:
    case record::Node::Kind::Array:
    case record::Node::Kind::Table: break;
  }
  return record::failure("expected int/float, got " + value_debug(node, 0));
}

// Copies scalars in full, but a sequence or map becomes an empty Array or Table, as only its kind
// is carried over. value_debug shows such a node as "Array([])" or "Table({})".
record::Node CatalogueNumberField::found_node(const record::Found& found) {
  record::Node n;
  switch (found.kind) {
    case record::Found::Kind::Null: n.kind = record::Node::Kind::Null; break;
    case record::Found::Kind::Bool:
      n.kind = record::Node::Kind::Bool;
      n.b = found.b;
      break;
    case record::Found::Kind::Unsigned:
      n.kind = record::Node::Kind::Unsigned;
      n.u = found.u;
      break;
    case record::Found::Kind::Signed:
      n.kind = record::Node::Kind::Signed;
      n.i = found.i;
      break;
    case record::Found::Kind::Float:
      n.kind = record::Node::Kind::Float;
      n.f = found.f;
      break;
    case record::Found::Kind::String:
    case record::Found::Kind::Text:
      n.kind = record::Node::Kind::String;
      n.s = found.s;
      break;
    case record::Found::Kind::Sequence: n.kind = record::Node::Kind::Array; break;
    case record::Found::Kind::Map: n.kind = record::Node::Kind::Table; break;
  }
  return n;
}

base::Result<LlmModelDefuaultConfig> parse_model_defaults(std::string_view text) {
  auto doc = record::read_toml<ConfigDefaultToml>(text);
  // Wraps the reader's error, so the message names the file first and keeps the cause.
  if (!doc) return base::fail("ConfigDefault.toml must be valid TOML", std::move(doc.error()));
  return doc->llm_model_default;
}

const LlmModelDefuaultConfig& model_defaults() {
  // A function-local static is initialised once, even when several threads arrive together, and
  // the returned reference stays valid until static destruction at exit.
  static const LlmModelDefuaultConfig kDefaults = [] {
    auto parsed = parse_model_defaults(detail::catalogue_text("ConfigDefault.toml"));
    // Must come before the dereference below: catalogue_fault aborts, so only a successful parse
    // gets there.
    if (!parsed) detail::catalogue_fault(parsed.error());
    return *parsed;
  }();
  return kDefaults;
}

}  // namespace libdrov::catalogue
