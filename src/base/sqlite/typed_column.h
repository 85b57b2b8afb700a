// Typed reads of one result column: a column whose stored type does not fit fails with "invalid
// column type {type} at index {i}, name {name}" (Null, Float, Text, Blob or Integer) instead of
// being converted, so a damaged or foreign row is a failure, never a made-up value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/sqlite/database.h"

namespace libdrov::base::sqlite {

Result<std::string> read_text(const Statement& row, int column);
Result<std::optional<std::string>> read_optional_text(const Statement& row, int column);
Result<std::int64_t> read_int(const Statement& row, int column);
Result<std::optional<std::int64_t>> read_optional_int(const Statement& row, int column);

}  // namespace libdrov::base::sqlite
