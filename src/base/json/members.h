// Defensive reads of generic JSON values, for code that takes whatever shape a provider, a file
// or a history gives: a member is used only when it exists with the expected kind. Pure; never
// throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace libdrov::base::json {

// The member `key` of `object`, or null when `object` is no object or has no such member.
inline const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A JSON integer in the unsigned 64-bit range; none for anything else (negative, fractional,
// text, null).
inline std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// The member `key` when it is a non-negative integer, else 0: a count a provider may leave out.
inline std::uint64_t count_or_zero(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* found = member(object, key);
  return found != nullptr ? non_negative_integer(*found).value_or(0) : 0;
}

// The text of a value that exists and is a string, else null.
inline const std::string* string_value(const nlohmann::json* value) {
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The member `key` when it is a string, else none. The view lives as long as `object` is unchanged.
inline std::optional<std::string_view> string_member(const nlohmann::json& object, std::string_view key) {
  const std::string* found = string_value(member(object, key));
  return found != nullptr ? std::optional<std::string_view>(*found) : std::nullopt;
}

// The member `key` when it is a string, else `fallback`.
inline std::string string_or(const nlohmann::json& object, std::string_view key,
                             std::string_view fallback = {}) {
  const std::string* found = string_value(member(object, key));
  return found != nullptr ? *found : std::string(fallback);
}

}  // namespace libdrov::base::json
