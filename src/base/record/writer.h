// The record writer: a value as a JSON value whose objects keep the declared field order, for
// json::write / json::write_pretty to turn into text. Optional fields without a value are left
// out unless the field says null_when_absent(); f32 fields are stored so that they print with
// their own shortest text ("0.7"); generic JSON values keep their sorted keys. Pure.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/write.h"
#include "base/record/field.h"
#include "base/record/reader.h"

namespace libdrov::base::record {

template <typename T>
nlohmann::ordered_json write_value(const T& value);

namespace detail {

nlohmann::ordered_json ordered(const nlohmann::json& value);

template <typename T>
void write_fields(const T& rec, nlohmann::ordered_json& out) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using V = typename std::remove_cvref_t<decltype(f)>::Type;
              const V& v = rec.*f.member;
              if constexpr (IsOptional<V>::value) {
                if (!v) {
                  if (f.write_null) out[std::string(f.name)] = nullptr;
                  return;
                }
              }
              out[std::string(f.name)] = write_value(v);
            }(),
            ...);
      },
      T::kRecord.fields);
}

}  // namespace detail

template <typename T>
nlohmann::ordered_json write_value(const T& value) {
  if constexpr (Described<T>) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    detail::write_fields(value, out);
    return out;
  } else if constexpr (Tagged<T>) {
    // The tag first, then the variant's fields.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out[std::string(T::kTagged.tag)] = std::string(T::kTagged.tags[value.value.index()]);
    std::visit([&](const auto& alt) { detail::write_fields(alt, out); }, value.value);
    return out;
  } else if constexpr (Untagged<T>) {
    return std::visit([](const auto& alt) { return write_value(alt); }, value.value);
  } else if constexpr (NamedEnum<T>) {
    return std::string(record_names(T{})[static_cast<std::size_t>(value)]);
  } else if constexpr (IsOptional<T>::value) {
    if (!value) return nullptr;
    return write_value(*value);
  } else if constexpr (IsVector<T>::value) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : value) out.push_back(write_value(item));
    return out;
  } else if constexpr (IsNameMap<T>::value) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [k, v] : value) out[k] = write_value(v);
    return out;
  } else if constexpr (std::is_same_v<T, float>) {
    return json::widen_f32(value);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return detail::ordered(value);
  } else {
    return nlohmann::ordered_json(value);
  }
}

}  // namespace libdrov::base::record
