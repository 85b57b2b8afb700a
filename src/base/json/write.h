// JSON text from values, byte for byte as serde_json's to_string / to_string_pretty write a
// generic value: keys in the value's own order (sorted for `nlohmann::json`, insertion order for
// `nlohmann::ordered_json`), only `"`, `\` and control characters escaped, floats in ryu's
// shortest form ("1.0", "1e20", "1.5e-7"), non-finite floats as null. Invalid UTF-8 in strings
// and keys is written as U+FFFD. Never throws (except std::bad_alloc); any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace libdrov::base::json {

std::string write(const nlohmann::json& value);
std::string write(const nlohmann::ordered_json& value);
// Two-space indentation, ": " after keys, empty arrays and objects as "[]" and "{}".
std::string write_pretty(const nlohmann::json& value);
std::string write_pretty(const nlohmann::ordered_json& value);

// The compact text of `value`, or of `text` as a JSON string, appended to `out`: for writers that
// lay out a record themselves without building a tree first.
void append(std::string& out, const nlohmann::json& value);
void append_string(std::string& out, std::string_view text);

// Whether a byte string stands anywhere in `value`. Byte strings have no JSON text of their own:
// the writers above spell out their bytes, while the record writer turns them into null.
bool holds_binary(const nlohmann::json& value);

// The shortest text that reads back as the same value, laid out as ryu does; "null" when not
// finite. format_f32 works at 32-bit precision: 0.7f gives "0.7".
std::string format_f64(double value);
std::string format_f32(float value);

// The double nearest to format_f32(value), so that a 32-bit field stored in a value prints with
// its own shortest digits (0.7f widens to 0.7, not 0.699999988079071). The layout is then the f64
// one, which differs from format_f32 only for magnitudes in [1e13, 1e16) and [1e-6, 1e-5).
double widen_f32(float value);

}  // namespace libdrov::base::json
