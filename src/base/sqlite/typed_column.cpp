/*
 * Checks a column's stored type before fetching its value, so a mismatch becomes an error instead
 * of an SQLite conversion. The optional readers settle Null themselves and leave other types to
 * the strict reader, whose error they pass on unchanged.
 */
#include "base/sqlite/typed_column.h"

#include <utility>

namespace libdrov::base::sqlite {
namespace {

Error type_error(const Statement& row, int column) {
  return Error("invalid column type " + std::string(column_type_name(row.column_type(column))) +
               " at index " + std::to_string(column) + ", name " + row.column_name(column));
}

}  // namespace

Result<std::string> read_text(const Statement& row, int column) {
  if (row.column_type(column) != ColumnType::Text) return std::unexpected(type_error(row, column));
  return row.column_text(column);
}

Result<std::optional<std::string>> read_optional_text(const Statement& row, int column) {
  if (row.column_type(column) == ColumnType::Null) return std::optional<std::string>();
  auto text = read_text(row, column);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<std::int64_t> read_int(const Statement& row, int column) {
  if (row.column_type(column) != ColumnType::Integer) return std::unexpected(type_error(row, column));
  return row.column_int64(column);
}

Result<std::optional<std::int64_t>> read_optional_int(const Statement& row, int column) {
  // Null is answered before read_int, which would reject it as a wrong type. A stored 0 comes back
  // as an engaged optional holding 0, so callers can tell it from Null.
  if (row.column_type(column) == ColumnType::Null) return std::optional<std::int64_t>();
  auto value = read_int(row, column);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::int64_t>(*value);
}

}  // namespace libdrov::base::sqlite
