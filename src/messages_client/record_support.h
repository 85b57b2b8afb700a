// Helpers of the Messages records: reading a record from a JSON value already parsed, with the
// bare texts of the reading rules (a value has no lines or columns to point at), and adding a
// member to a value being built. Internal to the Messages client. Pure.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json/cursor.h"
#include "base/json/write.h"
#include "base/record/json_source.h"
#include "base/record/reader.h"

namespace libdrov::messages_client::detail {

// Sets one member of an object being built. A value that is not an object (nor null, which
// becomes one) is left as it is, so that a caller's mistake cannot throw.
inline void add_member(nlohmann::json& object, std::string_view name, nlohmann::json value) {
  if (!object.is_object() && !object.is_null()) return;
  object[std::string(name)] = std::move(value);
}

template <typename T>
base::Result<T> read_from_value(const nlohmann::json& value) {
  // The value's own text is read back, so that one reader gives the texts of both paths.
  const std::string text = base::json::write(value);
  base::json::Cursor cursor(text);
  base::record::JsonSource src(cursor);
  auto read = base::record::read_value<base::record::JsonSource, T>(src);
  if (!read) return base::fail(std::move(read.error().message));
  return std::move(*read);
}

}  // namespace libdrov::messages_client::detail
