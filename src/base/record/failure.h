// A failure met while reading a record, and the texts of the reading rules. A failure starts
// without a place when it is raised by a rule (a missing field); the source that carries it back
// gives it the place where the rule was checked, the way each input format reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace libdrov::base::record {

// Where a failure happened. JSON: line from 1, column = bytes consumed on that line.
// TOML and YAML: line and column from 1 (column in characters), `width` characters marked.
struct Place {
  std::size_t line = 0;
  std::size_t column = 0;
  std::size_t width = 1;
  friend bool operator==(const Place&, const Place&) = default;
};

struct Failure {
  std::string message;
  std::optional<Place> place;
  // The dotted path of keys to the failing value; only the YAML text shows it.
  std::string path;
};

template <typename T>
using Read = std::expected<T, Failure>;

inline std::unexpected<Failure> failure(std::string message) {
  return std::unexpected(Failure{std::move(message), std::nullopt, {}});
}

// The value that was found, as the wrong-type and wrong-value texts describe it.
struct Found {
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Sequence, Map, Text };
  Kind kind = Kind::Null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string s;  // the string found, or the whole description for Kind::Text

  static Found null() { return {}; }
  static Found boolean(bool v) { return {.kind = Kind::Bool, .b = v}; }
  static Found unsigned_integer(std::uint64_t v) { return {.kind = Kind::Unsigned, .u = v}; }
  static Found signed_integer(std::int64_t v) { return {.kind = Kind::Signed, .i = v}; }
  static Found floating(double v) { return {.kind = Kind::Float, .f = v}; }
  static Found string(std::string v) { return {.kind = Kind::String, .s = std::move(v)}; }
  static Found sequence() { return {.kind = Kind::Sequence}; }
  static Found map() { return {.kind = Kind::Map}; }
  static Found text(std::string v) { return {.kind = Kind::Text, .s = std::move(v)}; }
};

// "boolean `true`", "integer `-1`", "floating point `1.5`", "string \"x\"", "sequence", "map",
// "null" (as a wrong type; "unit value" never shows since every input names it null).
std::string describe(const Found& found);

// A float the way the found-value texts print it: shortest digits that read back the same, never
// an exponent ("1", "0.0000001", "18446744073709552000").
std::string float_text(double v);
// A string in double quotes with \" \\ \n \r \t \0 and other control characters escaped.
std::string quote_text(std::string_view s);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "there are no fields" / "there are no variants"
// never occur since every record and enum names at least one.
std::string expected_names(std::span<const std::string_view> names);

std::string invalid_type(const Found& found, std::string_view expected);
std::string invalid_value(const Found& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_field(std::string_view key, std::span<const std::string_view> names);
std::string unknown_variant(std::string_view tag, std::span<const std::string_view> names);

}  // namespace libdrov::base::record
