// Saving a session's history as revisions of the snapshot database and reading it back. A save is
// one immediate transaction: an unchanged history writes only the meta row, a grown one appends
// its new tail, anything else rewrites the current revision; other revisions are never touched. Every
// function uses the given connection on the calling thread and returns SQLite's error on failure,
// leaving the database as it was. A load that fails is a failure, never an empty history. The
// process remembers what it last saved of each session (revision_cache.h), so a save of a grown
// history hashes only its new tail once the meta row confirms nothing else changed the revision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sqlite/database.h"
#include "session/store/snapshot.h"

namespace libdrov::session::store {

// Writes whatever it is given: a caller saving a live session must make sure the session is still
// live first (see `persist_session_snapshot`), so a closed session is neither re-created nor given
// default metadata.
base::Result<void> store_snapshot_revision(base::sqlite::Database& db, const SessionSnapshot& snapshot);

// What a save of a live session left stored, and the compaction batch under which it kept a
// history that another writer had stored.
struct SavedRevision {
  StoredRevision stored;
  std::optional<std::int64_t> kept_batch;
};

// `store_snapshot_revision` for a live session whose process last loaded or saved `seen` (none:
// it found no row). When the row now describes another revision and the save would delete stored
// messages, nothing is deleted: the stored revision is archived as a compaction batch (listed in
// the compaction history, restorable) and the snapshot becomes the new current revision. A save
// that only appends or changes nothing loses nothing and runs as usual.
base::Result<SavedRevision> store_snapshot_over(base::sqlite::Database& db, const SessionSnapshot& snapshot,
                                                const std::optional<StoredRevision>& seen);

// The revision, length and fingerprint the session's meta row holds, cleared rows included; none
// when the session has no row.
base::Result<std::optional<StoredRevision>> read_stored_revision(base::sqlite::Database& db,
                                                                 std::string_view session_id);

// What opening a live session reads, in one transaction so that the two agree: the visible snapshot
// (none when the session has no row or its row is cleared) and the stored revision (none also when
// the loaded messages do not give the row's fingerprint: rows this version reads only in part,
// which a save then keeps as an archived revision rather than rewriting them).
struct LoadedSession {
  std::optional<SessionSnapshot> snapshot;
  std::optional<StoredRevision> stored;
};
base::Result<LoadedSession> load_session_for_open(base::sqlite::Database& db, std::string_view session_id);

base::Result<void> insert_snapshot_detail(base::sqlite::Database& db, std::string_view session_id,
                                          std::int64_t message_seq, std::int64_t revision_id,
                                          const llm::models::OpenAiMessage& message, std::int64_t now_ms);

// Writes `messages` as rows `first_seq`, `first_seq + 1`, ... of one revision with one prepared
// statement.
base::Result<void> insert_snapshot_details(base::sqlite::Database& db, std::string_view session_id,
                                           std::int64_t revision_id,
                                           std::span<const llm::models::OpenAiMessage> messages,
                                           std::size_t first_seq, std::int64_t now_ms);

// The meta row's `current_revision`; 0 when the session has no row.
base::Result<std::int64_t> read_current_revision(base::sqlite::Database& db, std::string_view session_id);

// The rows of one revision in `message_seq` order, archived rows included.
base::Result<std::vector<llm::models::OpenAiMessage>> load_revision_messages(base::sqlite::Database& db,
                                                                             std::string_view session_id,
                                                                             std::int64_t revision_id);

// The session with its current revision; none when it has no row or its row is cleared.
base::Result<std::optional<SessionSnapshot>> load_snapshot_messages(base::sqlite::Database& db,
                                                                    std::string_view session_id);
base::Result<std::optional<SnapshotMeta>> load_snapshot_meta(base::sqlite::Database& db,
                                                             std::string_view session_id);
// Every visible row, most recently updated first; the first unreadable row fails the list.
base::Result<std::vector<SnapshotMeta>> list_snapshot_metas(base::sqlite::Database& db);

// Opens its own connection; failures "failed to get session snapshot db" or "failed to list
// sessions from database", SQLite's error attached as the cause.
base::Result<std::vector<SavedSessionSummary>> list_saved_sessions();

}  // namespace libdrov::session::store
