/*
 * Carries the parts of the tree reader that need no template: placing failures, choosing a variant
 * and copying a node out as JSON. Both variant readers match the node's text against the names in
 * order and give back an index, and they pass a failure through place() before returning it. The
 * mode decides which node kinds are accepted and how a refusal is worded.
 */
#include "base/record/tree_source.h"

namespace libdrov::base::record {

// Enclosing containers call this again as a failure travels outwards, so the check for an existing
// place keeps the innermost one, with its path.
Failure TreeSource::place(Failure f) const {
  if (mode_ == Mode::Content) return f;
  if (!f.place) {
    f.place = node_.place;
    f.path = path_;
  }
  return f;
}

// With three items and two read, the failure gives length 3 and expects "2 elements in sequence".
Read<void> TreeSource::Seq::finish() {
  if (src_.mode_ != Mode::Content || next_ >= src_.node_.items.size()) return {};
  const std::size_t count = next_;
  const std::size_t total = src_.node_.items.size();
  return failure(invalid_length(
      total, std::to_string(count) + (count == 1 ? " element" : " elements") + " in sequence"));
}

namespace {

Read<std::size_t> by_name(const std::string& name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return failure(unknown_variant(name, names));
}

}  // namespace

Read<std::size_t> TreeSource::variant(std::span<const std::string_view> names) {
  Read<std::size_t> r;
  // An unquoted YAML scalar such as 12 may be held as a number, so its source text is compared;
  // null is left out and fails as a wrong type.
  if (node_.kind == Node::Kind::String ||
      (mode_ == Mode::Yaml && node_.plain && node_.kind != Node::Kind::Null)) {
    r = by_name(node_.s, names);
  } else if (mode_ == Mode::Toml) {
    r = failure("wanted string or inline table");
  } else {
    r = failure(invalid_type(found_of(node_), "string or map"));
  }
  if (!r) return std::unexpected(place(std::move(r.error())));
  return r;
}

Read<std::size_t> TreeSource::variant_tag(std::span<const std::string_view> names) {
  Read<std::size_t> r;
  if (node_.kind == Node::Kind::String ||
      (mode_ == Mode::Yaml && node_.plain && node_.kind != Node::Kind::Null)) {
    r = by_name(node_.s, names);
  } else if (mode_ == Mode::Content && node_.kind == Node::Kind::Unsigned) {
    // Buffered content selects a variant by its position too (TOML integers are signed there).
    if (node_.u < names.size()) {
      // With three names, 2 selects the last and 3 is refused.
      r = static_cast<std::size_t>(node_.u);
    } else {
      r = failure(invalid_value(found_of(node_), "variant index 0 <= i < " + std::to_string(names.size())));
    }
  } else {
    r = failure(invalid_type(found_of(node_), "variant identifier"));
  }
  if (!r) return std::unexpected(place(std::move(r.error())));
  return r;
}

namespace {

nlohmann::json to_json(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: return nullptr;
    case Node::Kind::Bool: return n.b;
    case Node::Kind::Unsigned: return n.u;
    case Node::Kind::Signed: return n.i;
    case Node::Kind::Float: return n.f;
    case Node::Kind::String:
    // A date goes out as its text, although found_of describes it as a map.
    case Node::Kind::Datetime: return n.s;
    case Node::Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const Node& item : n.items) out.push_back(to_json(item));
      return out;
    }
    case Node::Kind::Table: {
      nlohmann::json out = nlohmann::json::object();
      // Assignment by key means a repeated key keeps its last value: a = 1 then a = 2 gives 2.
      for (const Entry& e : n.entries) out[e.key] = to_json(e.value);
      return out;
    }
  }
  return nullptr;
}

}  // namespace

Read<nlohmann::json> TreeSource::any() { return to_json(node_); }

}  // namespace libdrov::base::record
