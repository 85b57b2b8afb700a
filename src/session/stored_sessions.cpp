/*
 * Answers the front end's questions about stored sessions, each on a connection of its own that
 * ends with the call. The reads that take a session id go through one helper, which checks the id,
 * opens the database and passes on the first failure. No state is kept between calls, so they can
 * come in any order.
 */
#include "session/stored_sessions.h"

#include <utility>

#include "base/sqlite/database.h"
#include "session/store/compaction_archive.h"
#include "session/store/revisions.h"
#include "session/store/snapshot_backup.h"
#include "session/store/snapshot_db.h"

namespace libdrov::session {
namespace {

using base::Result;

// `read(db)` on a fresh connection after the id passed its check.
template <class Read>
auto with_snapshot_db(std::string_view session_id, Read read)
    -> decltype(read(std::declval<base::sqlite::Database&>())) {
  // `db` is a local, so `read` must return values that own their data; a reference into the
  // connection would dangle after the return.
  if (auto valid = store::validate_session_id(session_id); !valid) return std::unexpected(valid.error());
  auto db = store::open_snapshot_db();
  if (!db) return std::unexpected(db.error());
  return read(*db);
}

}  // namespace

// The opener does the preparing; the connection itself is dropped at once.
Result<void> init_session_snapshot_db() {
  auto db = store::open_snapshot_db();
  if (!db) return std::unexpected(db.error());
  return {};
}

Result<std::optional<StoredSnapshot>> load_stored_snapshot(std::string_view session_id) {
  return with_snapshot_db(session_id, [&](base::sqlite::Database& db) {
    return base::sqlite::with_transaction(db, [&]() -> Result<std::optional<StoredSnapshot>> {
      auto snapshot = store::load_snapshot_messages(db, session_id);
      if (!snapshot) return std::unexpected(snapshot.error());
      auto meta = store::load_snapshot_meta(db, session_id);
      if (!meta) return std::unexpected(meta.error());
      // Tested only after both reads, so a failed metadata read is reported even when there is no
      // snapshot to return.
      if (!*snapshot) return std::optional<StoredSnapshot>();
      return StoredSnapshot{std::move(**snapshot), *meta ? (*meta)->current_revision : 0};
    });
  });
}

Result<std::optional<store::SnapshotMeta>> load_stored_meta(std::string_view session_id) {
  return with_snapshot_db(
      session_id, [&](base::sqlite::Database& db) { return store::load_snapshot_meta(db, session_id); });
}

// No id to check, so this opens the database itself instead of using with_snapshot_db.
Result<std::vector<store::SnapshotMeta>> list_stored_sessions() {
  auto db = store::open_snapshot_db();
  if (!db) return std::unexpected(db.error());
  return store::list_snapshot_metas(*db);
}

Result<std::vector<store::CompactHistoryEntry>> stored_compact_history(std::string_view session_id) {
  return with_snapshot_db(
      session_id, [&](base::sqlite::Database& db) { return store::list_compact_history(db, session_id); });
}

}  // namespace libdrov::session
