// The JSON side of the record reader: reads values straight from a json::Cursor with the
// control flow of serde_json's deserializer, so that texts and positions match it. A failure
// that a rule raises without a place gets, on its way out of each value, the place where reading
// stopped (after the closing bracket has been looked for). The cursor must outlive the source;
// not thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json/cursor.h"
#include "base/record/failure.h"
#include "base/record/tree.h"

namespace libdrov::base::record {

class JsonSource {
 public:
  explicit JsonSource(json::Cursor& cursor) : cursor_(cursor) {}

  json::Cursor& cursor() { return cursor_; }
  Failure from(json::ReadError e) const;
  // Gives `f` the place where reading stopped if it has none yet.
  Failure fix(Failure f) const;
  // serde_json's peek_invalid_type: reads the value in the way and names it.
  Failure peek_invalid_type(std::string_view expected);

  // Any scalar handed to `convert(Found&&) -> Read<T>`; a sequence or map fails as a wrong type.
  template <typename T, typename F>
  Read<T> scalar(std::string_view expected, F convert);
  // Null gives none; anything else is read by `some()`.
  template <typename F>
  auto option(F some) -> decltype(some());
  // An array, each element read by `each(JsonSource&) -> Read<void>`.
  template <typename F>
  Read<void> seq(std::string_view expected, F each);
  // An object, each value read by `each(std::string key, JsonSource&) -> Read<void>`.
  template <typename F>
  Read<void> map(std::string_view expected, F each);
  // A record: an object handed to `on_map(Map&)` or an array to `on_seq(Seq&)`.
  template <typename M, typename S>
  Read<void> record(std::string_view expected, M on_map, S on_seq);
  // An enumeration written as its name (or as {"name": null}); returns the name's index.
  Read<std::size_t> variant(std::span<const std::string_view> names);
  // The name of a tagged variant: a string only.
  Read<std::size_t> variant_tag(std::span<const std::string_view> names);
  // A generic value; a repeated key keeps the later value.
  Read<nlohmann::json> any();
  // The value as a tree, every entry kept, for reading it more than once.
  Read<Node> node();

  class Map {
   public:
    explicit Map(JsonSource& src) : src_(src) {}
    // The next key, or none at the closing brace.
    Read<std::optional<std::string>> next_key();
    template <typename F>
    Read<void> value(F read) {
      if (auto c = src_.cursor_.object_colon(); !c) return std::unexpected(src_.from(c.error()));
      return read(src_);
    }
    Read<void> skip();

   private:
    JsonSource& src_;
    bool first_ = true;
  };

  class Seq {
   public:
    explicit Seq(JsonSource& src) : src_(src) {}
    // Reads the next element with `read(JsonSource&)`; false at the closing bracket.
    template <typename F>
    Read<bool> next(F read) {
      auto has = src_.cursor_.next_element(first_);
      if (!has) return std::unexpected(src_.from(has.error()));
      first_ = false;
      if (!*has) return false;
      if (auto r = read(src_); !r) return std::unexpected(std::move(r.error()));
      return true;
    }
    // Values left over are found by the closing bracket ("trailing characters").
    Read<void> finish() { return {}; }

   private:
    JsonSource& src_;
    bool first_ = true;
  };

 private:
  template <typename F>
  Read<void> bracketed(bool array, F visit);
  Read<nlohmann::json> any_inner();
  Read<Node> node_inner();

  json::Cursor& cursor_;
};

template <typename T, typename F>
Read<T> JsonSource::scalar(std::string_view expected, F convert) {
  auto peek = cursor_.peek_non_ws();
  if (!peek) return std::unexpected(from(cursor_.peek_error(json::ErrorCode::EofWhileParsingValue)));
  Found found;
  switch (*peek) {
    case 'n':
    case 't':
    case 'f': {
      cursor_.eat();
      const std::string_view rest = *peek == 'n' ? "ull" : *peek == 't' ? "rue" : "alse";
      if (auto r = cursor_.parse_ident(rest); !r) return std::unexpected(from(r.error()));
      found = *peek == 'n' ? Found::null() : Found::boolean(*peek == 't');
      break;
    }
    case '"': {
      cursor_.eat();
      auto s = cursor_.parse_string();
      if (!s) return std::unexpected(from(s.error()));
      found = Found::string(std::move(*s));
      break;
    }
    case '[':
    case '{':
      return std::unexpected(
          fix(Failure{invalid_type(*peek == '[' ? Found::sequence() : Found::map(), expected)}));
    default: {
      if (*peek != '-' && (*peek < '0' || *peek > '9')) {
        return std::unexpected(from(cursor_.peek_error(json::ErrorCode::ExpectedSomeValue)));
      }
      auto n = cursor_.parse_number();
      if (!n) return std::unexpected(from(n.error()));
      switch (n->kind) {
        case json::Number::Kind::Unsigned: found = Found::unsigned_integer(n->u); break;
        case json::Number::Kind::Signed: found = Found::signed_integer(n->i); break;
        case json::Number::Kind::Float: found = Found::floating(n->f); break;
      }
    }
  }
  Read<T> out = convert(std::move(found));
  if (!out) return std::unexpected(fix(std::move(out.error())));
  return out;
}

template <typename F>
auto JsonSource::option(F some) -> decltype(some()) {
  if (cursor_.peek_non_ws() == 'n') {
    cursor_.eat();
    if (auto r = cursor_.parse_ident("ull"); !r) return std::unexpected(from(r.error()));
    return typename decltype(some())::value_type{};
  }
  return some();
}

template <typename F>
Read<void> JsonSource::bracketed(bool array, F visit) {
  if (auto e = cursor_.enter(); !e) return std::unexpected(from(e.error()));
  cursor_.eat();
  Read<void> ret = visit();
  auto end = array ? cursor_.end_array() : cursor_.end_object();
  cursor_.leave();
  if (!ret) return ret;
  if (!end) return std::unexpected(from(end.error()));
  return {};
}

template <typename F>
Read<void> JsonSource::seq(std::string_view expected, F each) {
  auto peek = cursor_.peek_non_ws();
  if (!peek) return std::unexpected(from(cursor_.peek_error(json::ErrorCode::EofWhileParsingValue)));
  Read<void> r;
  if (*peek == '[') {
    r = bracketed(true, [&]() -> Read<void> {
      Seq s(*this);
      for (;;) {
        auto got = s.next(each);
        if (!got) return std::unexpected(std::move(got.error()));
        if (!*got) return {};
      }
    });
  } else {
    r = std::unexpected(peek_invalid_type(expected));
  }
  if (!r) return std::unexpected(fix(std::move(r.error())));
  return r;
}

template <typename F>
Read<void> JsonSource::map(std::string_view expected, F each) {
  auto peek = cursor_.peek_non_ws();
  if (!peek) return std::unexpected(from(cursor_.peek_error(json::ErrorCode::EofWhileParsingValue)));
  Read<void> r;
  if (*peek == '{') {
    r = bracketed(false, [&]() -> Read<void> {
      Map m(*this);
      for (;;) {
        auto key = m.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) return {};
        if (auto v = m.value([&](JsonSource& s) { return each(std::move(**key), s); }); !v) return v;
      }
    });
  } else {
    r = std::unexpected(peek_invalid_type(expected));
  }
  if (!r) return std::unexpected(fix(std::move(r.error())));
  return r;
}

template <typename M, typename S>
Read<void> JsonSource::record(std::string_view expected, M on_map, S on_seq) {
  auto peek = cursor_.peek_non_ws();
  if (!peek) return std::unexpected(from(cursor_.peek_error(json::ErrorCode::EofWhileParsingValue)));
  Read<void> r;
  if (*peek == '[') {
    r = bracketed(true, [&]() -> Read<void> {
      Seq s(*this);
      return on_seq(s);
    });
  } else if (*peek == '{') {
    r = bracketed(false, [&]() -> Read<void> {
      Map m(*this);
      return on_map(m);
    });
  } else {
    r = std::unexpected(peek_invalid_type(expected));
  }
  if (!r) return std::unexpected(fix(std::move(r.error())));
  return r;
}

}  // namespace libdrov::base::record
