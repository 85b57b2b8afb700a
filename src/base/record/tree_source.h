// The tree side of the record reader: reads values from a Node (a TOML or YAML document, or a
// value buffered for a second try). Each value places its own failures; in `Mode::Content` they
// carry no place and array forms must be used up, as when serde reads buffered content, and the
// container around supplies the place. The node must outlive the source; not thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/record/failure.h"
#include "base/record/tree.h"

namespace libdrov::base::record {

class TreeSource {
 public:
  enum class Mode { Toml, Yaml, Content };

  TreeSource(const Node& node, Mode mode, std::string path = {})
      : node_(node), mode_(mode), path_(std::move(path)) {}

  Mode mode() const { return mode_; }
  const Node& current() const { return node_; }
  // Gives `f` this node's place and path if it has none yet (never in content mode).
  Failure place(Failure f) const;

  template <typename T, typename F>
  Read<T> scalar(std::string_view expected, F convert);
  template <typename F>
  auto option(F some) -> decltype(some()) {
    if (node_.kind == Node::Kind::Null) return typename decltype(some())::value_type{};
    return some();
  }
  template <typename F>
  Read<void> seq(std::string_view expected, F each);
  template <typename F>
  Read<void> map(std::string_view expected, F each);
  template <typename M, typename S>
  Read<void> record(std::string_view expected, M on_map, S on_seq);
  Read<std::size_t> variant(std::span<const std::string_view> names);
  Read<std::size_t> variant_tag(std::span<const std::string_view> names);
  Read<nlohmann::json> any();
  Read<Node> node() { return node_; }

  class Map {
   public:
    explicit Map(TreeSource& src) : src_(src) {}
    Read<std::optional<std::string>> next_key() {
      if (next_ >= src_.node_.entries.size()) return std::optional<std::string>{};
      return std::optional<std::string>(src_.node_.entries[next_++].key);
    }
    template <typename F>
    Read<void> value(F read) {
      const Entry& e = src_.node_.entries[next_ - 1];
      TreeSource child(e.value, src_.mode_, src_.child_path(e.key));
      // A failure that leaves the value without a place (a variant read from buffered content)
      // takes the place of this table, as serde's deserializers fix it on the way out.
      auto r = read(child);
      if (!r) return std::unexpected(src_.place(std::move(r.error())));
      return r;
    }
    Read<void> skip() { return {}; }

   private:
    TreeSource& src_;
    std::size_t next_ = 0;
  };

  class Seq {
   public:
    explicit Seq(TreeSource& src) : src_(src) {}
    template <typename F>
    Read<bool> next(F read) {
      if (next_ >= src_.node_.items.size()) return false;
      const std::size_t i = next_++;
      TreeSource child(src_.node_.items[i], src_.mode_, src_.path_ + "[" + std::to_string(i) + "]");
      if (auto r = read(child); !r) return std::unexpected(src_.place(std::move(r.error())));
      return true;
    }
    // Values left over are ignored in TOML and YAML, and fail as content.
    Read<void> finish();

   private:
    TreeSource& src_;
    std::size_t next_ = 0;
  };

 private:
  std::string child_path(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }

  const Node& node_;
  Mode mode_;
  std::string path_;
};

template <typename T, typename F>
Read<T> TreeSource::scalar(std::string_view expected, F convert) {
  Read<T> out;
  switch (node_.kind) {
    case Node::Kind::Array:
    case Node::Kind::Table:
    case Node::Kind::Datetime: out = failure(invalid_type(found_of(node_), expected)); break;
    case Node::Kind::Null:
    case Node::Kind::Bool:
    case Node::Kind::Unsigned:
    case Node::Kind::Signed:
    case Node::Kind::Float:
    case Node::Kind::String:
      out = convert(found_of(node_));
      if (!out && mode_ == Mode::Yaml && node_.plain && node_.kind != Node::Kind::String &&
          node_.kind != Node::Kind::Null) {
        if (auto as_text = convert(Found::string(node_.s))) out = std::move(as_text);
      }
      break;
  }
  if (!out) return std::unexpected(place(std::move(out.error())));
  return out;
}

template <typename F>
Read<void> TreeSource::seq(std::string_view expected, F each) {
  if (node_.kind != Node::Kind::Array)
    return std::unexpected(place(Failure{invalid_type(found_of(node_), expected)}));
  Seq s(*this);
  for (;;) {
    auto got = s.next(each);
    if (!got) return std::unexpected(place(std::move(got.error())));
    if (!*got) return {};
  }
}

template <typename F>
Read<void> TreeSource::map(std::string_view expected, F each) {
  if (node_.kind != Node::Kind::Table)
    return std::unexpected(place(Failure{invalid_type(found_of(node_), expected)}));
  Map m(*this);
  for (;;) {
    auto key = m.next_key();
    if (!*key) return {};
    auto r = m.value([&](TreeSource& s) { return each(std::move(**key), s); });
    if (!r) return std::unexpected(place(std::move(r.error())));
  }
}

template <typename M, typename S>
Read<void> TreeSource::record(std::string_view expected, M on_map, S on_seq) {
  Read<void> r;
  if (node_.kind == Node::Kind::Table) {
    Map m(*this);
    r = on_map(m);
  } else if (node_.kind == Node::Kind::Array) {
    Seq s(*this);
    r = on_seq(s);
  } else {
    r = failure(invalid_type(found_of(node_), expected));
  }
  if (!r) return std::unexpected(place(std::move(r.error())));
  return r;
}

}  // namespace libdrov::base::record
