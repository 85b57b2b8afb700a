// Defensive reads of generic JSON values, for the Messages code that takes whatever shape a
// provider or the history gives: a member is used only when it exists with the expected kind.
// Pure; never throws.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace libdrov::llm::models::client {

// The member `key` of `object`, or null when `object` is no object or has no such member.
inline const nlohmann::json* json_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The member `key` when it is a string, else `fallback`.
inline std::string json_string_or(const nlohmann::json& object, const char* key,
                                  std::string_view fallback = {}) {
  const nlohmann::json* found = json_member(object, key);
  return found != nullptr && found->is_string() ? found->get<std::string>() : std::string(fallback);
}

}  // namespace libdrov::llm::models::client
