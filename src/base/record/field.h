// The field table a record declares once, and from which the reader and the writer work:
//
//   struct Inner {
//     std::uint32_t x = 0;
//     std::optional<std::string> note;
//     static constexpr auto kRecord = record::describe<Inner>(
//         "struct Inner", record::field("x", &Inner::x).or_value(7u),
//         record::field("note", &Inner::note).alias("remark"));
//   };
//
// Fields stand in declared order, which is the order of the array form, of the search for
// missing fields and of the writer. A field may name a member of a member,
// `record::field("top_p", &Outer::sampling, &Sampling::top_p)`, so that a value type several
// records share is read and written as fields of each. Everything here is constexpr data; it
// holds no state.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace libdrov::base::record {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// What a field takes when its key is absent (and, in the array form, when its value is missing).
struct NoDefault {
  static constexpr bool kHas = false;
};
struct ZeroDefault {  // the value-initialised T: 0, false, "", empty list or map, none
  static constexpr bool kHas = true;
  template <typename T>
  T make() const {
    return T{};
  }
};
template <typename V>
struct ValueDefault {  // a fixed value, e.g. 2048u or "budget"
  static constexpr bool kHas = true;
  V value;
  template <typename T>
  T make() const {
    return T(value);
  }
};
template <typename T>
struct FnDefault {  // a function that builds the value
  static constexpr bool kHas = true;
  T (*fn)();
  template <typename U>
  U make() const {
    return fn();
  }
};

// The field's value read by the generic readers for its type.
struct NoHook {};

// Where a field's value lives: a member of the record, or a member of one of its members.
template <typename Rec, typename T>
struct MemberPath {
  T Rec::*member;
  constexpr T& of(Rec& rec) const { return rec.*member; }
  constexpr const T& of(const Rec& rec) const { return rec.*member; }
};
template <typename Rec, typename Mid, typename T>
struct NestedPath {
  Mid Rec::*outer;
  T Mid::*member;
  constexpr T& of(Rec& rec) const { return (rec.*outer).*member; }
  constexpr const T& of(const Rec& rec) const { return (rec.*outer).*member; }
};

template <typename Rec, typename T, typename Def = NoDefault, typename Hook = NoHook,
          typename Path = MemberPath<Rec, T>>
struct Field {
  using Record = Rec;
  using Type = T;
  using Default = Def;
  using Reader = Hook;
  static constexpr std::size_t kMaxAliases = 3;

  std::string_view name;
  Path path;
  std::array<std::string_view, kMaxAliases> aliases{};
  std::size_t alias_count = 0;
  Def fallback{};
  // The expectation named in wrong-type texts when it is not the type's own ("usize").
  std::string_view expecting{};
  bool write_null = false;

  // A second spelling that fills the same field; failure texts name the field by `name`.
  constexpr Field alias(std::string_view other) const {
    Field f = *this;
    f.aliases[f.alias_count++] = other;
    return f;
  }
  constexpr Field<Rec, T, ZeroDefault, Hook, Path> or_default() const { return rebuild(ZeroDefault{}); }
  template <typename V>
  constexpr Field<Rec, T, ValueDefault<V>, Hook, Path> or_value(V v) const {
    return rebuild(ValueDefault<V>{v});
  }
  constexpr Field<Rec, T, FnDefault<T>, Hook, Path> or_else(T (*fn)()) const {
    return rebuild(FnDefault<T>{fn});
  }
  // Reads the value with `H::read(source)` in place of the type's reader. H::read is a template
  // over the source that returns Read<T>, or, for an optional field, Read of the inner type (null
  // then gives none without calling it). It reads scalars with `source.scalar(expected, fn)`.
  template <typename H>
  constexpr Field<Rec, T, Def, H, Path> read_with() const {
    return {name, path, aliases, alias_count, fallback, expecting, write_null};
  }
  // A size read from and named in texts as "usize" (std::size_t and std::uint64_t are one type).
  constexpr Field usize() const {
    Field f = *this;
    f.expecting = "usize";
    return f;
  }
  // The writer emits null for this optional field when it has no value (else it leaves it out).
  constexpr Field null_when_absent() const {
    Field f = *this;
    f.write_null = true;
    return f;
  }

  constexpr T& of(Rec& rec) const { return path.of(rec); }
  constexpr const T& of(const Rec& rec) const { return path.of(rec); }

  constexpr bool matches(std::string_view key) const {
    if (key == name) return true;
    for (std::size_t i = 0; i < alias_count; ++i) {
      if (key == aliases[i]) return true;
    }
    return false;
  }

 private:
  template <typename D>
  constexpr Field<Rec, T, D, Hook, Path> rebuild(D d) const {
    return {name, path, aliases, alias_count, d, expecting, write_null};
  }
};

template <typename Rec, typename T>
constexpr Field<Rec, T> field(std::string_view name, T Rec::*member) {
  return {name, {member}};
}

template <typename Rec, typename Mid, typename T>
constexpr Field<Rec, T, NoDefault, NoHook, NestedPath<Rec, Mid, T>> field(std::string_view name,
                                                                          Mid Rec::*outer, T Mid::*member) {
  return {name, {outer, member}};
}

template <typename Rec, typename... Fields>
struct RecordTable {
  using Type = Rec;
  static constexpr std::size_t kCount = sizeof...(Fields);

  std::string_view name;  // "struct X" or "struct variant E::V"
  std::tuple<Fields...> fields;
  bool deny_unknown = false;
  bool maps_only = false;

  // Keys that are not fields fail with "unknown field" instead of being skipped.
  constexpr RecordTable deny_unknown_fields() const {
    RecordTable t = *this;
    t.deny_unknown = true;
    return t;
  }
  // The record is read from a table only; an array of its values fails as a wrong type.
  constexpr RecordTable tables_only() const {
    RecordTable t = *this;
    t.maps_only = true;
    return t;
  }
  constexpr std::array<std::string_view, kCount> names() const {
    return std::apply([](const auto&... f) { return std::array<std::string_view, kCount>{f.name...}; },
                      fields);
  }
};

template <typename Rec, typename... Fields>
constexpr RecordTable<Rec, Fields...> describe(std::string_view name, Fields... fields) {
  return {name, std::tuple<Fields...>{fields...}};
}

// A record is a type with a `kRecord` table.
template <typename T>
concept Described = requires {
  T::kRecord.fields;
};

// An enumeration read from its names: `constexpr auto record_names(E) { return std::array{...}; }`
// found by argument-dependent lookup, names in the order of the enumerators 0, 1, ...
template <typename T>
concept NamedEnum = std::is_enum_v<T> && requires {
  record_names(T{});
};

// An enumeration whose variants are records, chosen by a tag key (`kTagged`), or tried in turn
// until one reads (`kUntagged`). Either holds its variant in a `std::variant` member `value`
// whose alternatives stand in the order of the tags.
template <std::size_t N>
struct TaggedTable {
  std::string_view name;  // "Shape" (texts say "internally tagged enum Shape")
  std::string_view tag;   // the key that selects the variant, e.g. "type"
  std::array<std::string_view, N> tags;
};
template <std::size_t N>
constexpr TaggedTable<N> tagged(std::string_view name, std::string_view tag,
                                const std::array<std::string_view, N>& tags) {
  return {name, tag, tags};
}

struct UntaggedTable {
  std::string_view message;  // the one failure text when no form reads
};
constexpr UntaggedTable untagged(std::string_view message) { return {message}; }

template <typename T>
concept Tagged = requires(T t) {
  T::kTagged.tags;
  t.value;
};
template <typename T>
concept Untagged = requires(T t) {
  T::kUntagged.message;
  t.value;
};

}  // namespace libdrov::base::record
