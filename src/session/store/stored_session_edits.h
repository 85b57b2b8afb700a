// The edits the front end makes to a stored session without opening it: deleting its rows,
// clearing it (hidden, rows kept) and making the revision a compaction archived current again.
// Each is one immediate transaction, so a failure leaves the database as it was; SQLite's error
// on failure. Calling thread; the caller owns the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/sqlite/database.h"

namespace libdrov::session::store {

inline constexpr std::string_view kCompactBatchNotFound = "compact batch not found";

// Removes the session's message rows and its meta row (the compaction history goes with the meta
// row through its cascading key). An id without rows deletes nothing and succeeds.
base::Result<void> delete_stored_session(base::sqlite::Database& db, std::string_view session_id);

// Sets the clear time of a visible row; a missing or already cleared row is left as it is.
base::Result<void> clear_stored_session(base::sqlite::Database& db, std::string_view session_id,
                                        std::int64_t now_ms);

// Makes the source revision of compaction `batch` the current one. The history it replaces is
// archived first, as a batch of its own whose source is that history, so the restore can be
// undone by restoring that batch; a current revision whose rows are archived already (it came
// from a restore) or that holds no rows needs no new batch. Returns the batch that keeps the
// replaced history, none when none was needed. "compact batch not found" when the session has no
// such batch.
base::Result<std::optional<std::int64_t>> restore_compact_batch(base::sqlite::Database& db,
                                                                std::string_view session_id,
                                                                std::int64_t batch);

}  // namespace libdrov::session::store
