// What the store's statements share: typed reads of one result column (a column whose stored
// type does not fit fails the whole read with "invalid column type {type} at index {i}, name
// {name}"), the session's metadata as bound parameters, and the clock of stored times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/sqlite/database.h"
#include "session/store/snapshot.h"

namespace libdrov::session::store {

base::Result<std::string> read_text(const base::sqlite::Statement& row, int column);
base::Result<std::optional<std::string>> read_optional_text(const base::sqlite::Statement& row, int column);
base::Result<std::int64_t> read_int(const base::sqlite::Statement& row, int column);
base::Result<std::optional<std::int64_t>> read_optional_int(const base::sqlite::Statement& row, int column);

// Runs a one-parameter query on `session_id` and returns its first column as an integer; none
// when it finds no row (or the column is NULL).
base::Result<std::optional<std::int64_t>> query_session_int(base::sqlite::Database& db, std::string_view sql,
                                                            std::string_view session_id);

// Binds agent mode, approval mode, rule, title, provider id, model id and model name of `snapshot`
// to ?first ... ?first+6.
base::Result<void> bind_session_fields(base::sqlite::Statement& statement, int first,
                                       const SessionSnapshot& snapshot);

// Milliseconds since the Unix epoch by the system clock; 0 when the clock reads before 1970.
std::int64_t unix_now_ms();

}  // namespace libdrov::session::store
