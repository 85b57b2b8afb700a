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

// The same value as a generic value with sorted keys, built directly rather than converted from
// write_value's ordered form.
template <typename T>
nlohmann::json write_sorted(const T& value);

// The text json::write(write_value(value)) gives, written straight into a string without the tree
// in between: for request bodies and stored lists, written on every call.
template <typename T>
std::string write_text(const T& value);
template <typename T>
void append_text(std::string& out, const T& value);

namespace detail {

nlohmann::ordered_json ordered(const nlohmann::json& value);

template <typename J, typename T>
J write_as(const T& value);

// Calls `visit(field, value)` for each field of `rec`, in the declared order.
template <typename T, typename F>
void for_each_field(const T& rec, F&& visit) {
  std::apply([&](const auto&... f) { (visit(f, f.of(rec)), ...); }, T::kRecord.fields);
}

template <typename J, typename T>
void write_fields(const T& rec, J& out) {
  for_each_field(rec, [&](const auto& f, const auto& v) {
    if constexpr (IsOptional<std::remove_cvref_t<decltype(v)>>::value) {
      if (!v) {
        if (f.write_null) out[std::string(f.name)] = nullptr;
        return;
      }
    }
    out[std::string(f.name)] = write_as<J>(v);
  });
}

template <typename J, typename T>
J write_as(const T& value) {
  if constexpr (Described<T>) {
    J out = J::object();
    write_fields(value, out);
    return out;
  } else if constexpr (Tagged<T>) {
    // The tag first, then the variant's fields.
    J out = J::object();
    out[std::string(T::kTagged.tag)] = std::string(T::kTagged.tags[value.value.index()]);
    std::visit([&](const auto& alt) { write_fields(alt, out); }, value.value);
    return out;
  } else if constexpr (Untagged<T>) {
    return std::visit([](const auto& alt) { return write_as<J>(alt); }, value.value);
  } else if constexpr (NamedEnum<T>) {
    return std::string(record_names(T{})[static_cast<std::size_t>(value)]);
  } else if constexpr (IsOptional<T>::value) {
    if (!value) return nullptr;
    return write_as<J>(*value);
  } else if constexpr (IsVector<T>::value) {
    J out = J::array();
    out.template get_ref<typename J::array_t&>().reserve(value.size());
    for (const auto& item : value) out.push_back(write_as<J>(item));
    return out;
  } else if constexpr (IsNameMap<T>::value) {
    J out = J::object();
    for (const auto& [k, v] : value) out[k] = write_as<J>(v);
    return out;
  } else if constexpr (std::is_same_v<T, float>) {
    return json::widen_f32(value);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    if constexpr (std::is_same_v<J, nlohmann::json>) {
      return value;
    } else {
      return ordered(value);
    }
  } else {
    return J(value);
  }
}

// A generic value's text as write_value's tree would have it: byte strings, which that tree turns
// into null, take the tree's way.
void append_generic(std::string& out, const nlohmann::json& value);

template <typename T>
void append_as(std::string& out, const T& value);

// The fields of `rec` as members, each after a comma but the very first of the object.
template <typename T>
void append_fields(std::string& out, const T& rec, bool& first) {
  for_each_field(rec, [&](const auto& f, const auto& v) {
    if constexpr (IsOptional<std::remove_cvref_t<decltype(v)>>::value) {
      if (!v && !f.write_null) return;
    }
    if (!first) out.push_back(',');
    first = false;
    json::append_string(out, f.name);
    out.push_back(':');
    append_as(out, v);
  });
}

template <typename T>
void append_as(std::string& out, const T& value) {
  if constexpr (Described<T>) {
    bool first = true;
    out.push_back('{');
    append_fields(out, value, first);
    out.push_back('}');
  } else if constexpr (Tagged<T>) {
    out.push_back('{');
    json::append_string(out, T::kTagged.tag);
    out.push_back(':');
    json::append_string(out, T::kTagged.tags[value.value.index()]);
    bool first = false;
    std::visit([&](const auto& alt) { append_fields(out, alt, first); }, value.value);
    out.push_back('}');
  } else if constexpr (Untagged<T>) {
    std::visit([&](const auto& alt) { append_as(out, alt); }, value.value);
  } else if constexpr (NamedEnum<T>) {
    json::append_string(out, record_names(T{})[static_cast<std::size_t>(value)]);
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      append_as(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (IsVector<T>::value) {
    out.push_back('[');
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out.push_back(',');
      append_as(out, value[i]);
    }
    out.push_back(']');
  } else if constexpr (IsNameMap<T>::value) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : value) {
      if (!first) out.push_back(',');
      first = false;
      json::append_string(out, k);
      out.push_back(':');
      append_as(out, v);
    }
    out.push_back('}');
  } else if constexpr (std::is_same_v<T, float>) {
    out += json::format_f64(json::widen_f32(value));
  } else if constexpr (std::is_same_v<T, double>) {
    out += json::format_f64(value);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    append_generic(out, value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    json::append_string(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else {
    static_assert(std::is_integral_v<T>, "no JSON text for this type");
    out += std::to_string(value);
  }
}

}  // namespace detail

template <typename T>
std::string write_text(const T& value) {
  std::string out;
  detail::append_as(out, value);
  return out;
}

template <typename T>
void append_text(std::string& out, const T& value) {
  detail::append_as(out, value);
}

template <typename T>
nlohmann::ordered_json write_value(const T& value) {
  return detail::write_as<nlohmann::ordered_json>(value);
}

template <typename T>
nlohmann::json write_sorted(const T& value) {
  return detail::write_as<nlohmann::json>(value);
}

}  // namespace libdrov::base::record
