/*
 * Moves a stored session to a new revision when its messages are compacted, and keeps its metadata
 * row current. archive_compacted_messages drops the cached revision, computes the fingerprint and
 * opens the transaction in which archive_revision archives the old rows, inserts the new ones,
 * records the history and moves the metadata row. The batch number doubles as the id of the new
 * revision. Metadata updates without a compaction take a separate path that leaves revisions and
 * counters alone, and the history listing combines archived rows with history rows.
 */
#include "session/store/compaction_archive.h"

#include <span>
#include <string>
#include <utility>

#include "session/store/fingerprint.h"
#include "session/store/revision_cache.h"
#include "session/store/revisions.h"
#include "session/store/row_read.h"
#include "session/store/snapshot_db.h"

namespace libdrov::session::store {
namespace {

using base::Result;
using base::sqlite::Database;
using base::sqlite::Statement;
using llm::models::OpenAiMessage;

// ?2 to ?8 are the seven fields bind_session_fields fills, so their order here has to match it;
// kMoveMetaWithSnapshot has the same run at ?7 to ?13.
constexpr std::string_view kUpdateMetaFields =
    "UPDATE sess_snapshot_meta SET updated_at_ms = ?1, agent_mode = ?2, approval_mode = ?3, "
    "selected_rule_id = ?4, title = ?5, provider_id = ?6, model_id = ?7, model_name = ?8, "
    "clear_timestamp_ms = NULL WHERE session_id = ?9";
constexpr std::string_view kSelectCompactCount =
    "SELECT compact_count FROM sess_snapshot_meta WHERE session_id = ?1";
constexpr std::string_view kSelectMessageCount =
    "SELECT message_count FROM sess_snapshot_meta WHERE session_id = ?1";
// Rows are marked, not deleted. There is no test of archived_at_ms, so rows of this revision that
// already carry an older batch number take the new one.
constexpr std::string_view kArchiveRevision =
    "UPDATE sess_snapshot_detail SET archived_at_ms = ?1, compact_batch_id = ?2 "
    "WHERE session_id = ?3 AND revision_id = ?4";
// A batch number that already has a history row overwrites it instead of failing on the conflict.
constexpr std::string_view kInsertHistory =
    "INSERT INTO sess_snapshot_compact_history (compact_batch_id, session_id, compact_at_ms, "
    "source_revision_id, target_revision_id, archived_message_count, before_tokens, after_tokens) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (session_id, compact_batch_id) DO UPDATE SET "
    "compact_at_ms = excluded.compact_at_ms, source_revision_id = excluded.source_revision_id, "
    "target_revision_id = excluded.target_revision_id, "
    "archived_message_count = excluded.archived_message_count, before_tokens = excluded.before_tokens, "
    "after_tokens = excluded.after_tokens";
// ?1 feeds both compact_count and current_revision, and ?2 both timestamps, so each pair is equal
// after a compaction.
constexpr std::string_view kMoveMetaWithSnapshot =
    "UPDATE sess_snapshot_meta SET compact_count = ?1, last_compact_at_ms = ?2, "
    "last_compact_before_tokens = ?3, last_compact_after_tokens = ?4, message_count = ?5, "
    "current_revision = ?1, current_revision_fingerprint = ?6, updated_at_ms = ?2, agent_mode = ?7, "
    "approval_mode = ?8, selected_rule_id = ?9, title = ?10, provider_id = ?11, model_id = ?12, "
    "model_name = ?13, clear_timestamp_ms = NULL WHERE session_id = ?14";
// Used when no snapshot is given: mode, rule, title, model fields and clear_timestamp_ms keep
// their stored values.
constexpr std::string_view kMoveMeta =
    "UPDATE sess_snapshot_meta SET compact_count = ?1, last_compact_at_ms = ?2, "
    "last_compact_before_tokens = ?3, last_compact_after_tokens = ?4, message_count = ?5, "
    "current_revision = ?1, current_revision_fingerprint = ?6, updated_at_ms = ?2 WHERE session_id = ?7";
// The first half groups archived rows by batch. Its LEFT JOIN keeps batches that have no history
// row, and COALESCE then derives the values from the rows: three rows of revision 3 archived as
// batch 4 give batch 4, their earliest archive time, count 3, source 3 and target 4. The newest
// batch comes first.
constexpr std::string_view kSelectCompactHistory =
    "SELECT d.compact_batch_id, COALESCE(h.compact_at_ms, MIN(d.archived_at_ms)), "
    "COALESCE(h.archived_message_count, COUNT(*)), COALESCE(h.source_revision_id, MIN(d.revision_id)), "
    "COALESCE(h.target_revision_id, d.compact_batch_id) FROM sess_snapshot_detail d "
    "LEFT JOIN sess_snapshot_compact_history h "
    "ON h.session_id = d.session_id AND h.compact_batch_id = d.compact_batch_id "
    "WHERE d.session_id = ?1 AND d.archived_at_ms IS NOT NULL AND d.compact_batch_id IS NOT NULL "
    "GROUP BY d.compact_batch_id, h.compact_at_ms, h.archived_message_count, h.source_revision_id, "
    "h.target_revision_id "
    // A batch whose rows a later batch archived again (its revision was restored, then compacted
    // or saved) keeps only its history row.
    "UNION ALL SELECT h.compact_batch_id, h.compact_at_ms, h.archived_message_count, "
    "h.source_revision_id, h.target_revision_id FROM sess_snapshot_compact_history h "
    "WHERE h.session_id = ?1 AND NOT EXISTS (SELECT 1 FROM sess_snapshot_detail d "
    "WHERE d.session_id = h.session_id AND d.compact_batch_id = h.compact_batch_id "
    "AND d.archived_at_ms IS NOT NULL) "
    "ORDER BY 1 DESC";

Result<CompactHistoryEntry> read_compact_history_row(const Statement& row) {
  CompactHistoryEntry entry;
  // The order of these pointers has to follow the columns of kSelectCompactHistory, which are read
  // by position.
  std::int64_t* fields[] = {&entry.compact_batch_id, &entry.compact_at_ms, &entry.message_count,
                            &entry.source_revision_id, &entry.target_revision_id};
  for (int column = 0; column < 5; ++column) {
    auto value = read_int(row, column);
    if (!value) return std::unexpected(value.error());
    *fields[column] = *value;
  }
  return entry;
}

}  // namespace

// Opens no transaction itself, so the caller must hold one; otherwise a failure halfway could
// leave the old rows archived with no new revision in place. With a count of 2 and 40 messages in
// revision 2 compacted to 6, the batch is 3: the rows of revision 2 are marked with 3, six rows
// are inserted as revision 3, the history records 2 to 3 with 40 archived, and the metadata row
// ends at count 3, revision 3 and 6 messages.
Result<std::int64_t> archive_revision(Database& db, const SessionSnapshot* meta_source,
                                      std::string_view session_id, std::span<const OpenAiMessage> messages,
                                      std::string_view fingerprint, std::optional<std::int64_t> before,
                                      std::optional<std::int64_t> after) {
  // One clock reading stamps the archived rows, the history row and the metadata row, so their
  // times agree.
  const std::int64_t now = unix_now_ms();
  auto compact_count = query_session_int(db, kSelectCompactCount, session_id);
  if (!compact_count) return std::unexpected(compact_count.error());
  // A session without a stored count starts at batch 1.
  const std::int64_t batch = compact_count->has_value() ? **compact_count + 1 : 1;
  // The source revision and the old message count are read now because the last statement
  // overwrites both in the metadata row.
  auto source = read_current_revision(db, session_id);
  if (!source) return std::unexpected(source.error());
  auto archived = query_session_int(db, kSelectMessageCount, session_id);
  if (!archived) return std::unexpected(archived.error());
  const auto n = static_cast<std::int64_t>(messages.size());

  Result<void> ok;
  {
    auto archive = db.prepare(kArchiveRevision);
    if (!archive) return std::unexpected(archive.error());
    if (ok = archive->bind(1, now); !ok) return std::unexpected(ok.error());
    if (ok = archive->bind(2, batch); !ok) return std::unexpected(ok.error());
    if (ok = archive->bind(3, session_id); !ok) return std::unexpected(ok.error());
    if (ok = archive->bind(4, *source); !ok) return std::unexpected(ok.error());
    if (ok = archive->run(); !ok) return std::unexpected(ok.error());
  }
  if (ok = insert_snapshot_details(db, session_id, batch, messages, 0, now); !ok)
    return std::unexpected(ok.error());
  {
    auto history = db.prepare(kInsertHistory);
    if (!history) return std::unexpected(history.error());
    if (ok = history->bind(1, batch); !ok) return std::unexpected(ok.error());
    if (ok = history->bind(2, session_id); !ok) return std::unexpected(ok.error());
    if (ok = history->bind(3, now); !ok) return std::unexpected(ok.error());
    if (ok = history->bind(4, *source); !ok) return std::unexpected(ok.error());
    if (ok = history->bind(5, batch); !ok) return std::unexpected(ok.error());
    // This is the stored count from before the compaction, not the size of `messages`; without a
    // stored count it is 0.
    if (ok = history->bind(6, archived->value_or(0)); !ok) return std::unexpected(ok.error());
    if (ok = history->bind(7, before); !ok) return std::unexpected(ok.error());
    if (ok = history->bind(8, after); !ok) return std::unexpected(ok.error());
    if (ok = history->run(); !ok) return std::unexpected(ok.error());
  }
  {
    // Both statements share ?1 to ?6. After that the session id is ?14, behind the seven session
    // fields, or directly ?7.
    auto move = db.prepare(meta_source != nullptr ? kMoveMetaWithSnapshot : kMoveMeta);
    if (!move) return std::unexpected(move.error());
    if (ok = move->bind(1, batch); !ok) return std::unexpected(ok.error());
    if (ok = move->bind(2, now); !ok) return std::unexpected(ok.error());
    if (ok = move->bind(3, before); !ok) return std::unexpected(ok.error());
    if (ok = move->bind(4, after); !ok) return std::unexpected(ok.error());
    if (ok = move->bind(5, n); !ok) return std::unexpected(ok.error());
    if (ok = move->bind(6, fingerprint); !ok) return std::unexpected(ok.error());
    if (meta_source != nullptr) {
      if (ok = bind_session_fields(*move, 7, *meta_source); !ok) return std::unexpected(ok.error());
      if (ok = move->bind(14, session_id); !ok) return std::unexpected(ok.error());
    } else {
      if (ok = move->bind(7, session_id); !ok) return std::unexpected(ok.error());
    }
    if (ok = move->run(); !ok) return std::unexpected(ok.error());
  }
  return batch;
}

// Gives false when the session has no metadata row, since the statement updates and never inserts.
// SQLite counts a matched row even if its values stay the same, so true does not mean that
// something differs.
Result<bool> update_snapshot_meta_row(Database& db, const SessionSnapshot& snapshot) {
  return base::sqlite::with_transaction(
      db,
      [&]() -> Result<bool> {
        const std::int64_t now = unix_now_ms();
        auto update = db.prepare(kUpdateMetaFields);
        if (!update) return std::unexpected(update.error());
        Result<void> ok;
        if (ok = update->bind(1, now); !ok) return std::unexpected(ok.error());
        if (ok = bind_session_fields(*update, 2, snapshot); !ok) return std::unexpected(ok.error());
        if (ok = update->bind(9, std::string_view(snapshot.session_id)); !ok)
          return std::unexpected(ok.error());
        if (ok = update->run(); !ok) return std::unexpected(ok.error());
        return db.changes() > 0;
      },
      base::sqlite::TransactionKind::Immediate);
}

Result<bool> update_snapshot_meta(const std::optional<SessionSnapshot>& live) {
  // No live snapshot gives the same false as a session without a row, and the database is not
  // opened.
  if (!live) return false;
  auto db = get_snapshot_db();
  if (!db) {
    return std::unexpected(snapshot_db_unavailable(db.error(), "Failed to persist session metadata: "));
  }
  auto changed = update_snapshot_meta_row(*db, *live);
  if (!changed) {
    return base::fail("Failed to persist session metadata: failed to update session metadata",
                      changed.error());
  }
  return *changed;
}

Result<std::int64_t> archive_compacted_messages(Database& db, const SessionSnapshot* meta_source,
                                                std::string_view session_id,
                                                std::vector<OpenAiMessage> messages,
                                                std::int64_t tokens_before, std::int64_t tokens_after) {
  // Const from here on, so the fingerprint and the inserted rows come from the same list.
  const std::vector<OpenAiMessage> compacted = std::move(messages);
  // The current revision changes; the next save of this session reads the stored state.
  forget_cached_revision(revision_cache_key(db), session_id);
  // Computed ahead of the transaction, so the database's write lock is not held while the messages
  // are gone through.
  const std::string fingerprint = revision_fingerprint(compacted);
  // An immediate transaction takes the write lock before archive_revision reads the counters, so
  // no other connection can change them between that read and the writes. A deferred one could
  // read first and then fail to get the lock.
  return base::sqlite::with_transaction(
      db,
      [&] {
        return archive_revision(db, meta_source, session_id, compacted, fingerprint, tokens_before,
                                tokens_after);
      },
      base::sqlite::TransactionKind::Immediate);
}

Result<std::vector<CompactHistoryEntry>> list_compact_history(Database& db, std::string_view session_id) {
  auto query = db.prepare(kSelectCompactHistory);
  if (!query) return std::unexpected(query.error());
  // One bind serves both halves of the query, as ?1 is the same parameter wherever it appears. A
  // session without compactions matches no row in either half.
  if (auto ok = query->bind(1, session_id); !ok) return std::unexpected(ok.error());
  return query->collect(read_compact_history_row);
}

}  // namespace libdrov::session::store
