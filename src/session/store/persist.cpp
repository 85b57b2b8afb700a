/*
 * Saves a live session through a freshly opened connection, while `seen` carries the revision this
 * process last knew from one save to the next. The store compares that revision with the row in
 * the database and reports a batch number when it had to set a foreign history aside, which is
 * logged here as a warning.
 */
#include "session/store/persist.h"

#include "logging/logging.h"
#include "session/store/revisions.h"
#include "session/store/snapshot_db.h"

namespace libdrov::session::store {
namespace {

constexpr std::string_view kLogTarget = "libdrov::session::store::persist";

}  // namespace

base::Result<void> persist_session_snapshot(const SessionSnapshot& snapshot, SeenRevision& seen) {
  return seen.with([&](std::optional<StoredRevision>& last) -> base::Result<void> {
    auto db = get_snapshot_db();
    if (!db) {
      return std::unexpected(snapshot_db_unavailable(db.error(), "Failed to persist session snapshot: "));
    }
    auto saved = store_snapshot_over(*db, snapshot, last);
    if (!saved) {
      return base::fail("Failed to persist session snapshot: failed to save session to database",
                        saved.error());
    }
    if (saved->kept_batch) {
      logging::log_warn(kLogTarget,
                        "Session {} holds a stored history that its live history does not continue "
                        "(another writer saved it, this version read it only in part, or a compaction of it "
                        "was not stored); that history is kept as compaction batch {}",
                        snapshot.session_id, *saved->kept_batch);
    }
    // Reached only after a successful save. An earlier return leaves `last` as it was, so a retry
    // is still judged against the revision that was really seen.
    last = std::move(saved->stored);
    return {};
  });
}

base::Result<void> persist_session_snapshot(const std::optional<SessionSnapshot>& live, SeenRevision& seen) {
  if (!live) return {};
  return persist_session_snapshot(*live, seen);
}

}  // namespace libdrov::session::store
