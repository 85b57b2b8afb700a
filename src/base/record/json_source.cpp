#include "base/record/json_source.h"

namespace libdrov::base::record {

namespace {

constexpr std::string_view kVariantIdentifier = "variant identifier";

Read<std::size_t> find_name(Found&& found, std::span<const std::string_view> names) {
  if (found.kind != Found::Kind::String) return failure(invalid_type(found, kVariantIdentifier));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == found.s) return i;
  }
  return failure(unknown_variant(found.s, names));
}

}  // namespace

Failure JsonSource::from(json::ReadError e) const {
  Failure f{std::move(e.message), std::nullopt, {}};
  if (e.position) f.place = Place{e.position->line, e.position->column, 1};
  return f;
}

Failure JsonSource::fix(Failure f) const {
  if (!f.place) {
    const json::Position p = cursor_.position();
    f.place = Place{p.line, p.column, 1};
  }
  return f;
}

Failure JsonSource::peek_invalid_type(std::string_view expected) {
  const auto peek = cursor_.peek_non_ws();
  Found found;
  switch (peek.value_or('\0')) {
    case 'n':
    case 't':
    case 'f': {
      cursor_.eat();
      const std::string_view rest = *peek == 'n' ? "ull" : *peek == 't' ? "rue" : "alse";
      if (auto r = cursor_.parse_ident(rest); !r) return from(r.error());
      found = *peek == 'n' ? Found::null() : Found::boolean(*peek == 't');
      break;
    }
    case '"': {
      cursor_.eat();
      auto s = cursor_.parse_string();
      if (!s) return from(s.error());
      found = Found::string(std::move(*s));
      break;
    }
    case '[': found = Found::sequence(); break;
    case '{': found = Found::map(); break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      auto n = cursor_.parse_number();
      if (!n) return from(n.error());
      switch (n->kind) {
        case json::Number::Kind::Unsigned: found = Found::unsigned_integer(n->u); break;
        case json::Number::Kind::Signed: found = Found::signed_integer(n->i); break;
        case json::Number::Kind::Float: found = Found::floating(n->f); break;
      }
      break;
    }
    default: return from(cursor_.peek_error(json::ErrorCode::ExpectedSomeValue));
  }
  return fix(Failure{invalid_type(found, expected)});
}

Read<std::size_t> JsonSource::variant(std::span<const std::string_view> names) {
  auto lookup = [&](Found&& f) { return find_name(std::move(f), names); };
  const auto peek = cursor_.peek_non_ws();
  if (!peek) return std::unexpected(from(cursor_.peek_error(json::ErrorCode::EofWhileParsingValue)));
  if (*peek == '"') return scalar<std::size_t>(kVariantIdentifier, lookup);
  if (*peek != '{') return std::unexpected(from(cursor_.peek_error(json::ErrorCode::ExpectedSomeValue)));
  // {"name": null}: the externally tagged form of a variant without fields.
  if (auto e = cursor_.enter(); !e) return std::unexpected(from(e.error()));
  cursor_.eat();
  auto index = scalar<std::size_t>(kVariantIdentifier, lookup);
  if (!index) return index;
  if (auto c = cursor_.object_colon(); !c) return std::unexpected(from(c.error()));
  const auto unit = cursor_.peek_non_ws();
  if (!unit) return std::unexpected(from(cursor_.peek_error(json::ErrorCode::EofWhileParsingValue)));
  if (*unit == 'n') {
    cursor_.eat();
    if (auto r = cursor_.parse_ident("ull"); !r) return std::unexpected(from(r.error()));
  } else {
    return std::unexpected(peek_invalid_type("unit"));
  }
  cursor_.leave();
  const auto close = cursor_.peek_non_ws();
  if (close == '}') {
    cursor_.eat();
    return index;
  }
  return std::unexpected(from(
      cursor_.error(close ? json::ErrorCode::ExpectedSomeValue : json::ErrorCode::EofWhileParsingObject)));
}

Read<std::size_t> JsonSource::variant_tag(std::span<const std::string_view> names) {
  return scalar<std::size_t>(kVariantIdentifier, [&](Found&& f) { return find_name(std::move(f), names); });
}

Read<nlohmann::json> JsonSource::any() {
  auto r = any_inner();
  if (!r) return std::unexpected(fix(std::move(r.error())));
  return r;
}

Read<nlohmann::json> JsonSource::any_inner() {
  const auto peek = cursor_.peek_non_ws();
  if (!peek) return std::unexpected(from(cursor_.peek_error(json::ErrorCode::EofWhileParsingValue)));
  if (*peek == '[' || *peek == '{') {
    nlohmann::json out = *peek == '[' ? nlohmann::json::array() : nlohmann::json::object();
    auto r = bracketed(*peek == '[', [&]() -> Read<void> {
      if (out.is_array()) {
        Seq s(*this);
        for (;;) {
          auto got = s.next([&](JsonSource&) -> Read<void> {
            auto v = any_inner();
            if (!v) return std::unexpected(std::move(v.error()));
            out.push_back(std::move(*v));
            return {};
          });
          if (!got) return std::unexpected(std::move(got.error()));
          if (!*got) return {};
        }
      }
      Map m(*this);
      for (;;) {
        auto key = m.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) return {};
        auto v = m.value([&](JsonSource&) -> Read<void> {
          auto value = any_inner();
          if (!value) return std::unexpected(std::move(value.error()));
          out[**key] = std::move(*value);
          return {};
        });
        if (!v) return std::unexpected(std::move(v.error()));
      }
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
  }
  return scalar<nlohmann::json>("any valid JSON value", [](Found&& f) -> Read<nlohmann::json> {
    switch (f.kind) {
      case Found::Kind::Bool: return nlohmann::json(f.b);
      case Found::Kind::Unsigned: return nlohmann::json(f.u);
      case Found::Kind::Signed: return nlohmann::json(f.i);
      case Found::Kind::Float: return nlohmann::json(f.f);
      case Found::Kind::String: return nlohmann::json(std::move(f.s));
      case Found::Kind::Null:
      case Found::Kind::Sequence:
      case Found::Kind::Map:
      case Found::Kind::Text: break;
    }
    return nlohmann::json();
  });
}

Read<Node> JsonSource::node() {
  auto r = node_inner();
  if (!r) return std::unexpected(fix(std::move(r.error())));
  return r;
}

Read<Node> JsonSource::node_inner() {
  const auto peek = cursor_.peek_non_ws();
  if (!peek) return std::unexpected(from(cursor_.peek_error(json::ErrorCode::EofWhileParsingValue)));
  const json::Position start = cursor_.peek_position();
  Node out;
  out.place = Place{start.line, start.column, 1};
  if (*peek == '[' || *peek == '{') {
    out.kind = *peek == '[' ? Node::Kind::Array : Node::Kind::Table;
    auto r = bracketed(*peek == '[', [&]() -> Read<void> {
      if (out.kind == Node::Kind::Array) {
        Seq s(*this);
        for (;;) {
          auto got = s.next([&](JsonSource&) -> Read<void> {
            auto v = node_inner();
            if (!v) return std::unexpected(std::move(v.error()));
            out.items.push_back(std::move(*v));
            return {};
          });
          if (!got) return std::unexpected(std::move(got.error()));
          if (!*got) return {};
        }
      }
      Map m(*this);
      for (;;) {
        auto key = m.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) return {};
        auto v = m.value([&](JsonSource&) -> Read<void> {
          auto value = node_inner();
          if (!value) return std::unexpected(std::move(value.error()));
          out.entries.push_back(Entry{std::move(**key), std::move(*value)});
          return {};
        });
        if (!v) return std::unexpected(std::move(v.error()));
      }
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
  }
  return scalar<Node>("any value", [&out](Found&& f) -> Read<Node> {
    switch (f.kind) {
      case Found::Kind::Null: out.kind = Node::Kind::Null; break;
      case Found::Kind::Bool: out.kind = Node::Kind::Bool, out.b = f.b; break;
      case Found::Kind::Unsigned: out.kind = Node::Kind::Unsigned, out.u = f.u; break;
      case Found::Kind::Signed: out.kind = Node::Kind::Signed, out.i = f.i; break;
      case Found::Kind::Float: out.kind = Node::Kind::Float, out.f = f.f; break;
      case Found::Kind::String: out.kind = Node::Kind::String, out.s = std::move(f.s); break;
      case Found::Kind::Sequence:
      case Found::Kind::Map:
      case Found::Kind::Text: break;
    }
    return std::move(out);
  });
}

Read<std::optional<std::string>> JsonSource::Map::next_key() {
  auto has = src_.cursor_.next_key(first_);
  if (!has) return std::unexpected(src_.from(has.error()));
  first_ = false;
  if (!*has) return std::optional<std::string>{};
  src_.cursor_.eat();
  auto key = src_.cursor_.parse_string();
  if (!key) return std::unexpected(src_.from(key.error()));
  return std::optional<std::string>(std::move(*key));
}

Read<void> JsonSource::Map::skip() {
  if (auto c = src_.cursor_.object_colon(); !c) return std::unexpected(src_.from(c.error()));
  if (auto s = src_.cursor_.skip_value(); !s) return std::unexpected(src_.from(s.error()));
  return {};
}

}  // namespace libdrov::base::record
