// The generic record reader: reads any value type the field tables use (records, tagged and
// untagged enumerations, named enumerations, std::optional, std::vector, std::map keyed by
// name, strings, flags, numbers and generic JSON values) from either source, following the
// reading rules and their texts. Sources are JsonSource and TreeSource; see reader entry points
// in read.h. Pure functions of their input.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/record/failure.h"
#include "base/record/field.h"
#include "base/record/tree.h"
#include "base/record/tree_source.h"

namespace libdrov::base::record {

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsNameMap : std::false_type {};
template <typename T>
struct IsNameMap<std::map<std::string, T>> : std::true_type {};

template <typename Src, typename T>
Read<T> read_value(Src& src, std::string_view expecting = {});

namespace detail {

// The integer kinds a number field holds, with the names the texts give them.
template <typename T>
constexpr std::string_view number_name() {
  if constexpr (std::is_same_v<T, float>)
    return "f32";
  else if constexpr (std::is_same_v<T, double>)
    return "f64";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else
    return "i64";
}

// A double as T rounded to nearest, beyond T's range an infinity of the same sign (a plain cast
// would be undefined there).
template <typename T>
T narrow(double v) {
  if constexpr (std::is_same_v<T, double>) {
    return v;
  } else {
    constexpr double kMax = static_cast<double>(std::numeric_limits<T>::max());
    // Half a unit in the last place above the largest value still rounds down to it.
    const double limit =
        kMax + std::ldexp(1.0, std::numeric_limits<T>::max_exponent - std::numeric_limits<T>::digits - 1);
    if (std::isfinite(v) && std::fabs(v) > kMax) {
      return std::copysign(
          std::fabs(v) >= limit ? std::numeric_limits<T>::infinity() : std::numeric_limits<T>::max(),
          static_cast<T>(v < 0 ? -1 : 1));
    }
    return static_cast<T>(v);
  }
}

template <typename T>
Read<T> to_number(const Found& f, std::string_view expected) {
  if constexpr (std::is_floating_point_v<T>) {
    // Integers are taken as the float of the same value; a wider float narrows, keeping its sign.
    switch (f.kind) {
      case Found::Kind::Unsigned: return static_cast<T>(f.u);
      case Found::Kind::Signed: return static_cast<T>(f.i);
      case Found::Kind::Float: return narrow<T>(f.f);
      case Found::Kind::Null:
      case Found::Kind::Bool:
      case Found::Kind::String:
      case Found::Kind::Sequence:
      case Found::Kind::Map:
      case Found::Kind::Text: break;
    }
  } else {
    switch (f.kind) {
      case Found::Kind::Unsigned:
        if (f.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(f.u);
        return failure(invalid_value(f, expected));
      case Found::Kind::Signed:
        if (std::is_signed_v<T> && f.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
            (f.i < 0 ||
             static_cast<std::uint64_t>(f.i) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
          return static_cast<T>(f.i);
        }
        if (!std::is_signed_v<T> && f.i >= 0 &&
            static_cast<std::uint64_t>(f.i) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          return static_cast<T>(f.i);
        }
        return failure(invalid_value(f, expected));
      case Found::Kind::Null:
      case Found::Kind::Bool:
      case Found::Kind::Float:
      case Found::Kind::String:
      case Found::Kind::Sequence:
      case Found::Kind::Map:
      case Found::Kind::Text: break;
    }
  }
  return failure(invalid_type(f, expected));
}

template <typename Table>
constexpr std::size_t field_index(const Table& table, std::string_view key) {
  std::size_t found = Table::kCount;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        ((f.matches(key) && found == Table::kCount ? (found = i++, 0) : (i++, 0)), ...);
      },
      table.fields);
  return found;
}

// Calls `fn(std::integral_constant<std::size_t, I>)` for the I equal to `index`.
template <std::size_t N, typename F>
decltype(auto) with_index(std::size_t index, F fn) {
  using R = decltype(fn(std::integral_constant<std::size_t, 0>{}));
  return [&]<std::size_t... I>(std::index_sequence<I...>)->R {
    R out{};
    (void)((I == index ? (out = fn(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
    return out;
  }
  (std::make_index_sequence<N>{});
}

template <typename Src, typename FieldT, typename Rec>
Read<void> read_field(const FieldT& f, Src& src, Rec& rec) {
  using T = typename FieldT::Type;
  Read<T> v;
  if constexpr (std::is_same_v<typename FieldT::Reader, NoHook>) {
    v = read_value<Src, T>(src, f.expecting);
  } else if constexpr (std::is_same_v<decltype(FieldT::Reader::read(src)), Read<T>>) {
    v = FieldT::Reader::read(src);
  } else {
    // A reader of the inner value of an optional field: null still gives none.
    v = src.option([&]() -> Read<T> {
      auto inner = FieldT::Reader::read(src);
      if (!inner) return std::unexpected(std::move(inner.error()));
      return T(std::move(*inner));
    });
  }
  if (!v) return std::unexpected(std::move(v.error()));
  f.of(rec) = std::move(*v);
  return {};
}

template <typename FieldT, typename Rec>
void take_default(const FieldT& f, Rec& rec) {
  using T = typename FieldT::Type;
  f.of(rec) = f.fallback.template make<T>();
}

template <typename Rec>
inline constexpr auto kFieldNames = Rec::kRecord.names();

template <typename Src, typename Rec>
Read<Rec> read_record(Src& src) {
  constexpr auto& table = Rec::kRecord;
  using Table = std::remove_cvref_t<decltype(table)>;
  constexpr std::size_t kCount = Table::kCount;
  constexpr const auto& kNames = kFieldNames<Rec>;
  Rec rec{};
  std::array<bool, kCount> seen{};

  auto on_map = [&](auto& m) -> Read<void> {
    for (;;) {
      auto key = m.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      const std::size_t idx = field_index(table, **key);
      if (idx == kCount) {
        if (table.deny_unknown) return failure(unknown_field(**key, kNames));
        if (auto s = m.skip(); !s) return s;
        continue;
      }
      // A repeat fails before its value is looked at.
      if (seen[idx]) return failure(duplicate_field(kNames[idx]));
      seen[idx] = true;
      auto r = with_index<kCount>(idx, [&](auto i) -> Read<void> {
        return m.value([&](Src& s) { return read_field(std::get<i.value>(table.fields), s, rec); });
      });
      if (!r) return r;
    }
    // Absent fields, in declared order: defaults, none for optionals, else the first one missing.
    Read<void> out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            if (!out || seen[I]) return;
            const auto& f = std::get<I>(table.fields);
            using FieldT = std::remove_cvref_t<decltype(f)>;
            if constexpr (FieldT::Default::kHas) {
              take_default(f, rec);
            } else if constexpr (!IsOptional<typename FieldT::Type>::value) {
              out = failure(missing_field(f.name));
            }
          }(),
          ...);
    }
    (std::make_index_sequence<kCount>{});
    return out;
  };

  auto on_seq = [&](auto& s) -> Read<void> {
    if (table.maps_only) return failure(invalid_type(Found::sequence(), table.name));
    Read<void> out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            if (!out) return;
            const auto& f = std::get<I>(table.fields);
            using FieldT = std::remove_cvref_t<decltype(f)>;
            auto got = s.next([&](Src& e) { return read_field(f, e, rec); });
            if (!got) {
              out = std::unexpected(std::move(got.error()));
            } else if (!*got) {
              // In the array form only a declared default fills a missing value; an optional
              // field without one is required there.
              if constexpr (FieldT::Default::kHas) {
                take_default(f, rec);
              } else {
                out = failure(invalid_length(
                    I, std::string(table.name) + " with " + std::to_string(kCount) + " elements"));
              }
            }
          }(),
          ...);
    }
    (std::make_index_sequence<kCount>{});
    if (!out) return out;
    return s.finish();
  };

  if (auto r = src.record(table.name, on_map, on_seq); !r) return std::unexpected(std::move(r.error()));
  return rec;
}

template <typename T>
using VariantOf = decltype(std::declval<T&>().value);

// Reads alternative `index` of T's variant from `src` into `out.value`.
template <typename Src, typename T>
Read<void> read_alternative(std::size_t index, Src& src, T& out) {
  using V = VariantOf<T>;
  return with_index<std::variant_size_v<V>>(index, [&](auto i) -> Read<void> {
    using Alt = std::variant_alternative_t<i.value, V>;
    auto v = read_value<Src, Alt>(src);
    if (!v) return std::unexpected(std::move(v.error()));
    out.value.template emplace<i.value>(std::move(*v));
    return {};
  });
}

template <typename Src, typename T>
Read<T> read_tagged(Src& src) {
  constexpr auto& table = T::kTagged;
  const std::string expected = "internally tagged enum " + std::string(table.name);
  std::optional<std::size_t> tag;
  Node body;

  // The tag may stand anywhere; everything else is kept as content for the variant's record.
  auto on_map = [&](auto& m) -> Read<void> {
    body.kind = Node::Kind::Table;
    for (;;) {
      auto key = m.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      Read<void> r;
      if (**key == table.tag) {
        if (tag) return failure(duplicate_field(table.tag));
        r = m.value([&](Src& s) -> Read<void> {
          auto t = s.variant_tag(table.tags);
          if (!t) return std::unexpected(std::move(t.error()));
          tag = *t;
          return {};
        });
      } else {
        r = m.value([&](Src& s) -> Read<void> {
          auto n = s.node();
          if (!n) return std::unexpected(std::move(n.error()));
          body.entries.push_back(Entry{std::move(**key), std::move(*n)});
          return {};
        });
      }
      if (!r) return r;
    }
    if (!tag) return failure(missing_field(table.tag));
    return {};
  };
  // The array form leads with the tag.
  auto on_seq = [&](auto& s) -> Read<void> {
    body.kind = Node::Kind::Array;
    auto got = s.next([&](Src& e) -> Read<void> {
      auto t = e.variant_tag(table.tags);
      if (!t) return std::unexpected(std::move(t.error()));
      tag = *t;
      return {};
    });
    if (!got) return std::unexpected(std::move(got.error()));
    if (!*got) return failure(invalid_length(0, expected));
    for (;;) {
      auto more = s.next([&](Src& e) -> Read<void> {
        auto n = e.node();
        if (!n) return std::unexpected(std::move(n.error()));
        body.items.push_back(std::move(*n));
        return {};
      });
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
    }
  };
  if (auto r = src.record(expected, on_map, on_seq); !r) return std::unexpected(std::move(r.error()));
  // The variant's record is read from the buffered content, whose failures have no place of
  // their own: the value around this one gives them the place where its reading stopped.
  TreeSource content(body, TreeSource::Mode::Content);
  T out{};
  if (auto r = read_alternative(*tag, content, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

template <typename Src, typename T>
Read<T> read_untagged(Src& src) {
  auto node = src.node();
  if (!node) return std::unexpected(std::move(node.error()));
  T out{};
  constexpr std::size_t kForms = std::variant_size_v<VariantOf<T>>;
  for (std::size_t i = 0; i < kForms; ++i) {
    TreeSource content(*node, TreeSource::Mode::Content);
    if (read_alternative(i, content, out)) return out;
  }
  return failure(std::string(T::kUntagged.message));
}

}  // namespace detail

template <typename Src, typename T>
Read<T> read_value(Src& src, std::string_view expecting) {
  if constexpr (Described<T>) {
    return detail::read_record<Src, T>(src);
  } else if constexpr (Tagged<T>) {
    return detail::read_tagged<Src, T>(src);
  } else if constexpr (Untagged<T>) {
    return detail::read_untagged<Src, T>(src);
  } else if constexpr (NamedEnum<T>) {
    static constexpr auto kNames = record_names(T{});
    auto index = src.variant(kNames);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<T>(*index);
  } else if constexpr (IsOptional<T>::value) {
    return src.option([&]() -> Read<T> {
      auto v = read_value<Src, typename T::value_type>(src, expecting);
      if (!v) return std::unexpected(std::move(v.error()));
      return T(std::move(*v));
    });
  } else if constexpr (IsVector<T>::value) {
    T out;
    auto r = src.seq("a sequence", [&](Src& e) -> Read<void> {
      auto v = read_value<Src, typename T::value_type>(e);
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
      return {};
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
  } else if constexpr (IsNameMap<T>::value) {
    T out;
    auto r = src.map("a map", [&](std::string key, Src& e) -> Read<void> {
      auto v = read_value<Src, typename T::mapped_type>(e);
      if (!v) return std::unexpected(std::move(v.error()));
      out.insert_or_assign(std::move(key), std::move(*v));  // a repeated name keeps the later value
      return {};
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
  } else if constexpr (std::is_same_v<T, std::string>) {
    const std::string_view exp = expecting.empty() ? "a string" : expecting;
    return src.template scalar<T>(exp, [exp](Found&& f) -> Read<T> {
      if (f.kind == Found::Kind::String) return std::move(f.s);
      return failure(invalid_type(f, exp));
    });
  } else if constexpr (std::is_same_v<T, bool>) {
    const std::string_view exp = expecting.empty() ? "a boolean" : expecting;
    return src.template scalar<T>(exp, [exp](Found&& f) -> Read<T> {
      if (f.kind == Found::Kind::Bool) return f.b;
      return failure(invalid_type(f, exp));
    });
  } else if constexpr (std::is_arithmetic_v<T>) {
    const std::string_view exp = expecting.empty() ? detail::number_name<T>() : expecting;
    return src.template scalar<T>(exp, [exp](Found&& f) { return detail::to_number<T>(f, exp); });
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return src.any();
  } else {
    static_assert(sizeof(T) == 0, "no reader for this field type");
  }
}

}  // namespace libdrov::base::record
