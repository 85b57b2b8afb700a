// What the store's statements share: typed reads of one result column (base/sqlite/typed_column.h),
// the session's metadata as bound parameters, and the clock of stored times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/sqlite/database.h"
#include "base/sqlite/typed_column.h"
#include "session/store/snapshot.h"

namespace libdrov::session::store {

using base::sqlite::read_int;
using base::sqlite::read_optional_int;
using base::sqlite::read_optional_text;
using base::sqlite::read_text;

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
