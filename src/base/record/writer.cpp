/*
 * Handles generic JSON values inside records, either copied into the ordered type or appended as
 * text. The copy recurses through objects and arrays, and the text path uses it only when a byte
 * string is present.
 */
#include "base/record/writer.h"

namespace libdrov::base::record::detail {

nlohmann::ordered_json ordered(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      // The source iterates in sorted key order and the ordered object keeps insertion order, so
      // the keys stay sorted.
      for (const auto& [k, v] : value.items()) out[k] = ordered(v);
      return out;
    }
    case nlohmann::json::value_t::array: {
      nlohmann::ordered_json out = nlohmann::ordered_json::array();
      for (const auto& v : value) out.push_back(ordered(v));
      return out;
    }
    case nlohmann::json::value_t::null: return nullptr;
    case nlohmann::json::value_t::boolean: return value.get<bool>();
    case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>();
    // Kept apart from signed integers so that values above the signed 64-bit maximum survive.
    case nlohmann::json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float: return value.get<double>();
    case nlohmann::json::value_t::string: return value.get<std::string>();
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded: break;
  }
  // Byte strings and discarded values end here as null.
  return nullptr;
}

void append_generic(std::string& out, const nlohmann::json& value) {
  if (json::holds_binary(value)) {
    out += json::write(ordered(value));
  } else {
    json::append(out, value);
  }
}

}  // namespace libdrov::base::record::detail
