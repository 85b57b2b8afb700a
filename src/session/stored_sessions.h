// The stored sessions as the front end reads them without opening one: preparing the snapshot
// database, a session's snapshot with its current revision, its metadata row, the visible rows
// and its compaction history. Every call checks the id (validate_session_id) before it opens
// anything, opens its own connection with the strict opener and closes it before returning.
// Failures carry their own text ("invalid session_id", "failed to open session snapshot
// database", SQLite's error), causes attached. Blocking; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "session/store/snapshot.h"

namespace libdrov::session {

struct StoredSnapshot {
  store::SessionSnapshot snapshot;
  std::int64_t current_revision = 0;  // the revision the messages are of
  friend bool operator==(const StoredSnapshot&, const StoredSnapshot&) = default;
};

// Creates the file, the tables and the missing columns; harmless when they exist.
base::Result<void> init_session_snapshot_db();

// The messages and the metadata are read in one transaction, so they describe the same revision.
// None when the session has no row or its row is cleared.
base::Result<std::optional<StoredSnapshot>> load_stored_snapshot(std::string_view session_id);
base::Result<std::optional<store::SnapshotMeta>> load_stored_meta(std::string_view session_id);
// The visible rows, most recently updated first.
base::Result<std::vector<store::SnapshotMeta>> list_stored_sessions();
// Newest batch first; empty for a session without archived rows.
base::Result<std::vector<store::CompactHistoryEntry>> stored_compact_history(std::string_view session_id);

}  // namespace libdrov::session
