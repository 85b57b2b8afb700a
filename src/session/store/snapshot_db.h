// The snapshot database `session_snapshot.db` in the data directory: its location, the two
// openers and the schema with the column migration of files written by earlier versions. Every
// operation takes a connection and drops it when done; a connection serves one thread at a time.
// A dropped connection waits in the process's pool (base/sqlite/connection_pool.h) for the next
// opener, which takes it while the file is still the one it was set up on and still in WAL mode. Failures are
// values naming the file and the cause; a connection that failed to be set up is closed, never returned. A
// damaged file is never written to: the first open of a file in the process runs SQLite's quick_check, and a
// file that fails it, or that any set-up step finds damaged, is moved aside with its side files
// (damaged_db.h), logged, and replaced by a fresh one.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "base/sqlite/database.h"

namespace libdrov::session::store {

inline constexpr std::string_view kSnapshotDbFileName = "session_snapshot.db";
inline constexpr int kSnapshotBusyTimeoutMs = 5000;

// Where to open the database and how long a statement waits for another connection's lock.
// Tests shorten the wait; everything else uses `default_snapshot_db_location`.
struct SnapshotDbLocation {
  std::filesystem::path path;
  int busy_timeout_ms = kSnapshotBusyTimeoutMs;
};

// The data directory joined with `session_snapshot.db`, the standard wait.
SnapshotDbLocation default_snapshot_db_location();

// Strict opener for the module functions: every failure is reported ("failed to open session
// snapshot database", "failed to set WAL journal mode", ..., with "{path}: {SQLite's error}" as
// the cause; "failed to move damaged session snapshot database aside" when a damaged file stays).
base::Result<base::sqlite::Database> open_snapshot_db();
base::Result<base::sqlite::Database> open_snapshot_db(const SnapshotDbLocation& location);

// Lenient opener for the session runtime: a refused pragma is skipped and the rest still run;
// directory, open and schema failures are reported as by `open_snapshot_db`.
base::Result<base::sqlite::Database> get_snapshot_db();
base::Result<base::sqlite::Database> get_snapshot_db(const SnapshotDbLocation& location);

// The failure the session runtime reports when an opener fails: `context`, then "failed to get
// session snapshot db: " and the opener's failure with its path and cause, which stays attached.
base::Error snapshot_db_unavailable(const base::Error& opened, std::string_view context = {});

// Creates the three tables and six indexes when missing, then adds the columns that older files
// lack. Stops at the first failing statement and returns SQLite's error.
base::Result<void> init_snapshot_schema(base::sqlite::Database& db);

// Adds `column` with `type` to `table` unless a column of that exact name exists. Names must be
// plain identifiers (letters, digits, "_"); anything else fails with "invalid identifier".
base::Result<void> add_missing_columns(base::sqlite::Database& db, std::string_view table,
                                       std::string_view column, std::string_view type);

}  // namespace libdrov::session::store
