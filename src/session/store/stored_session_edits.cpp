/*
 * Edits sessions already in the database: deletes one, marks one as cleared, or returns one to the
 * history a compaction archived. A restore finds the revision the batch archived, loads its
 * messages, archives the live rows of the current revision as a new batch and points the meta row
 * at the old revision. Message rows are never copied; only their archive marks and the meta row
 * change. Delete and restore first drop the session's cached revision and then work in one
 * immediate transaction, while clearing is a single statement.
 */
#include "session/store/stored_session_edits.h"

#include <utility>

#include "session/store/fingerprint.h"
#include "session/store/revision_cache.h"
#include "session/store/revisions.h"
#include "session/store/row_read.h"

namespace libdrov::session::store {
namespace {

using base::Result;
using base::sqlite::Database;
using base::sqlite::TransactionKind;

// The compaction history has no delete of its own: its rows go with the meta row through ON DELETE
// CASCADE, which SQLite applies only while foreign keys are enabled on the connection.
constexpr std::string_view kDeleteDetail = "DELETE FROM sess_snapshot_detail WHERE session_id = ?1";
constexpr std::string_view kDeleteMeta = "DELETE FROM sess_snapshot_meta WHERE session_id = ?1";
// The IS NULL test keeps the time of the first clear. Clearing again, or an unknown session,
// changes no row and is still a success.
constexpr std::string_view kClearMeta =
    "UPDATE sess_snapshot_meta SET clear_timestamp_ms = ?1 WHERE session_id = ?2 AND clear_timestamp_ms IS "
    "NULL";
constexpr std::string_view kSelectBatchSource =
    "SELECT source_revision_id FROM sess_snapshot_compact_history WHERE session_id = ?1 AND "
    "compact_batch_id = ?2";
constexpr std::string_view kSelectBatchRevision =
    "SELECT revision_id FROM sess_snapshot_detail WHERE session_id = ?1 AND compact_batch_id = ?2 LIMIT 1";
constexpr std::string_view kCountLiveRows =
    "SELECT COUNT(*) FROM sess_snapshot_detail WHERE session_id = ?1 AND revision_id = ?2 AND "
    "archived_at_ms IS NULL";
constexpr std::string_view kSelectCompactCount =
    "SELECT compact_count FROM sess_snapshot_meta WHERE session_id = ?1";
constexpr std::string_view kArchiveLiveRows =
    "UPDATE sess_snapshot_detail SET archived_at_ms = ?1, compact_batch_id = ?2 WHERE session_id = ?3 AND "
    "revision_id = ?4 AND archived_at_ms IS NULL";
// `before_tokens` and `after_tokens` stay NULL, as a restore has no token counts to record.
constexpr std::string_view kInsertKeptHistory =
    "INSERT INTO sess_snapshot_compact_history (compact_batch_id, session_id, compact_at_ms, "
    "source_revision_id, target_revision_id, archived_message_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kCountBatch =
    "UPDATE sess_snapshot_meta SET compact_count = ?1 WHERE session_id = ?2";
// Revision, message count and fingerprint change in one statement because `StoredRevision`
// compares them as one value.
constexpr std::string_view kMoveCurrent =
    "UPDATE sess_snapshot_meta SET current_revision = ?1, message_count = ?2, current_revision_fingerprint = "
    "?3, updated_at_ms = ?4 WHERE session_id = ?5";

// Prepares `sql`, binds `args` to ?1, ?2, ... and runs it to the end.
template <class... Args>
Result<void> run(Database& db, std::string_view sql, const Args&... args) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  int index = 0;
  // Starts as success. The fold binds from left to right and skips the rest after the first
  // failure, so arguments must follow the numbering: for `kClearMeta`, `now_ms` goes to ?1 and
  // `session_id` to ?2.
  Result<void> bound;
  ((bound = bound ? statement->bind(++index, args) : bound), ...);
  if (!bound) return bound;
  return statement->run();
}

// The first column of the first row of a query on (session id, number); none without a row.
Result<std::optional<std::int64_t>> query_int(Database& db, std::string_view sql, std::string_view session_id,
                                              std::int64_t number) {
  auto query = db.prepare(sql);
  if (!query) return std::unexpected(query.error());
  if (auto ok = query->bind(1, session_id); !ok) return std::unexpected(ok.error());
  if (auto ok = query->bind(2, number); !ok) return std::unexpected(ok.error());
  return query->first_row([](const base::sqlite::Statement& row) { return read_int(row, 0); });
}

// The revision batch `batch` archived: its history row's source, else the revision of its archived
// rows (a batch whose history row was lost).
Result<std::int64_t> batch_source(Database& db, std::string_view session_id, std::int64_t batch) {
  auto recorded = query_int(db, kSelectBatchSource, session_id, batch);
  if (!recorded) return std::unexpected(recorded.error());
  // The outer value says the query ran, the inner one that a history row exists.
  if (*recorded) return **recorded;
  auto from_rows = query_int(db, kSelectBatchRevision, session_id, batch);
  // A failed lookup and a batch without rows are reported alike.
  if (!from_rows || !*from_rows) return base::fail(std::string(kCompactBatchNotFound));
  return **from_rows;
}

// Archives the rows of `current` that are not archived yet as a new batch restoring to them.
Result<std::optional<std::int64_t>> keep_current(Database& db, std::string_view session_id,
                                                 std::int64_t current, std::int64_t restored,
                                                 std::int64_t now) {
  auto live_rows = query_int(db, kCountLiveRows, session_id, current);
  if (!live_rows) return std::unexpected(live_rows.error());
  // Counted before the update below, after which these rows no longer match the "not archived"
  // condition.
  const std::int64_t count = live_rows->value_or(0);
  // No empty batch is made. This happens when the current revision was itself restored earlier:
  // its rows kept their archive marks, so none counts as live.
  if (count == 0) return std::optional<std::int64_t>();
  auto compact_count = query_session_int(db, kSelectCompactCount, session_id);
  if (!compact_count) return std::unexpected(compact_count.error());
  // `compact_count` doubles as the last batch number. With a count of 2, current revision 5,
  // restored revision 3 and 8 live rows, the rows get batch 3, the history row records 5 to 3 with
  // 8 messages, and the count becomes 3.
  const std::int64_t kept = compact_count->value_or(0) + 1;
  if (auto ok = run(db, kArchiveLiveRows, now, kept, session_id, current); !ok)
    return std::unexpected(ok.error());
  if (auto ok = run(db, kInsertKeptHistory, kept, session_id, now, current, restored, count); !ok)
    return std::unexpected(ok.error());
  // Without this the next batch would take the same number and collide with the history table's
  // primary key.
  if (auto ok = run(db, kCountBatch, kept, session_id); !ok) return std::unexpected(ok.error());
  return std::optional<std::int64_t>(kept);
}

}  // namespace

Result<void> delete_stored_session(Database& db, std::string_view session_id) {
  // Dropped before any row changes, and so also when the transaction then fails.
  forget_cached_revision(revision_cache_key(db), session_id);
  return base::sqlite::with_transaction(
      db,
      [&]() -> Result<void> {
        // Deleted explicitly, so the messages go even on a connection that does not enforce
        // foreign keys.
        if (auto ok = run(db, kDeleteDetail, session_id); !ok) return ok;
        return run(db, kDeleteMeta, session_id);
      },
      TransactionKind::Immediate);
}

Result<void> clear_stored_session(Database& db, std::string_view session_id, std::int64_t now_ms) {
  return run(db, kClearMeta, now_ms, session_id);
}

Result<std::optional<std::int64_t>> restore_compact_batch(Database& db, std::string_view session_id,
                                                          std::int64_t batch) {
  forget_cached_revision(revision_cache_key(db), session_id);
  // An immediate transaction takes SQLite's write lock before the first read, so no other
  // connection can change the current revision or the batch count between reading them and writing
  // here.
  return base::sqlite::with_transaction(
      db,
      [&]() -> Result<std::optional<std::int64_t>> {
        // One time serves the archived rows, the history row and the meta row.
        const std::int64_t now = unix_now_ms();
        auto source = batch_source(db, session_id, batch);
        if (!source) return std::unexpected(source.error());
        // Loaded before anything is written, and used only for the count and fingerprint of the
        // meta row.
        auto messages = load_revision_messages(db, session_id, *source);
        if (!messages) return std::unexpected(messages.error());
        auto current = read_current_revision(db, session_id);
        if (!current) return std::unexpected(current.error());
        std::optional<std::int64_t> kept;
        // When the source is already current, archiving would mark the very rows being restored,
        // so only the meta row is refreshed.
        if (*current != *source) {
          auto archived = keep_current(db, session_id, *current, *source, now);
          if (!archived) return std::unexpected(archived.error());
          kept = *archived;
        }
        const auto count = static_cast<std::int64_t>(messages->size());
        // The temporary fingerprint string lives until the end of this full expression, and `run`
        // has executed the statement by then, so the view stays valid.
        if (auto ok = run(db, kMoveCurrent, *source, count, std::string_view(revision_fingerprint(*messages)),
                          now, session_id);
            !ok) {
          return std::unexpected(ok.error());
        }
        // The number of the batch that now holds the replaced history, with which it can be
        // restored in turn; none when nothing was archived.
        return kept;
      },
      TransactionKind::Immediate);
}

}  // namespace libdrov::session::store
