/*
 * Stores session histories in SQLite as numbered revisions: a meta row holds the current
 * revision's number, message count and fingerprint, and detail rows hold its messages. A save
 * reads that row inside a write transaction, compares it with the live history and then appends,
 * rewrites, leaves the details alone or archives the old revision and starts a new one. The
 * revision cache shortens the comparison when a history has merely grown. Loads go from the
 * visible meta row to the messages of its current revision. The insert and rewrite helpers open no
 * transaction themselves and rely on their caller's.
 */
#include "session/store/revisions.h"

#include <span>
#include <string>
#include <utility>

#include "session/store/compaction_archive.h"
#include "session/store/fingerprint.h"
#include "session/store/revision_cache.h"
#include "session/store/row_read.h"
#include "session/store/snapshot_db.h"

namespace libdrov::session::store {
namespace {

using base::Result;
using base::sqlite::Database;
using base::sqlite::Statement;
using llm::models::OpenAiMessage;
using llm::models::OpenAiRole;

constexpr std::string_view kSelectCurrentRevision =
    "SELECT current_revision FROM sess_snapshot_meta WHERE session_id = ?1";
// Does not filter on `clear_timestamp_ms`: a save must also find the row of a cleared session, or
// it would try to insert a second row for the same id.
constexpr std::string_view kSelectStoredRevision =
    "SELECT current_revision, message_count, current_revision_fingerprint FROM sess_snapshot_meta "
    "WHERE session_id = ?1";
// `current_revision` is left to the column's default. `insert_first_revision` writes its details
// under revision 0 and depends on that default being 0.
constexpr std::string_view kInsertMeta =
    "INSERT INTO sess_snapshot_meta (session_id, version, created_at_ms, updated_at_ms, agent_mode, "
    "approval_mode, selected_rule_id, title, provider_id, model_id, model_name, message_count, "
    "current_revision_fingerprint) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
// Clearing `clear_timestamp_ms` makes a hidden session visible again on its next save. The
// revision number, version and creation time stay as they are.
constexpr std::string_view kUpdateMeta =
    "UPDATE sess_snapshot_meta SET updated_at_ms = ?1, agent_mode = ?2, approval_mode = ?3, "
    "selected_rule_id = ?4, title = ?5, provider_id = ?6, model_id = ?7, model_name = ?8, "
    "message_count = ?9, current_revision_fingerprint = ?10, clear_timestamp_ms = NULL "
    "WHERE session_id = ?11";
constexpr std::string_view kInsertDetail =
    "INSERT INTO sess_snapshot_detail (session_id, message_seq, role, content, tool_calls, tool_call_id, "
    "revision_id, created_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr std::string_view kDeleteRevision =
    "DELETE FROM sess_snapshot_detail WHERE session_id = ?1 AND revision_id = ?2";
// Asks only whether such a row exists, so one is enough.
constexpr std::string_view kSelectArchivedRow =
    "SELECT 1 FROM sess_snapshot_detail WHERE session_id = ?1 AND revision_id = ?2 AND archived_at_ms IS NOT "
    "NULL LIMIT 1";
constexpr std::string_view kSelectRevisionMessages =
    "SELECT role, content, tool_calls, tool_call_id FROM sess_snapshot_detail "
    "WHERE session_id = ?1 AND revision_id = ?2 ORDER BY message_seq ASC";
// These 13 columns must stay in the same order as the first 13 of the two longer selects below,
// because `read_session_meta_row` reads them by position for all three.
constexpr std::string_view kSelectVisibleSnapshot =
    "SELECT session_id, version, created_at_ms, updated_at_ms, agent_mode, approval_mode, selected_rule_id, "
    "title, provider_id, model_id, model_name, current_revision, message_count FROM sess_snapshot_meta "
    "WHERE session_id = ?1 AND clear_timestamp_ms IS NULL";
constexpr std::string_view kSelectMeta =
    "SELECT session_id, version, created_at_ms, updated_at_ms, agent_mode, approval_mode, selected_rule_id, "
    "title, provider_id, model_id, model_name, current_revision, message_count, compact_count, "
    "last_compact_at_ms, last_compact_before_tokens, last_compact_after_tokens FROM sess_snapshot_meta "
    "WHERE session_id = ?1 AND clear_timestamp_ms IS NULL";
constexpr std::string_view kSelectAllMetas =
    "SELECT session_id, version, created_at_ms, updated_at_ms, agent_mode, approval_mode, selected_rule_id, "
    "title, provider_id, model_id, model_name, current_revision, message_count, compact_count, "
    "last_compact_at_ms, last_compact_before_tokens, last_compact_after_tokens FROM sess_snapshot_meta "
    "WHERE clear_timestamp_ms IS NULL ORDER BY updated_at_ms DESC";

// Binds one detail row; the statement is reused across the messages of one save.
Result<void> insert_detail(Statement& insert, std::string_view session_id, std::int64_t message_seq,
                           std::int64_t revision_id, const OpenAiMessage& message, std::int64_t now_ms) {
  // SQLite refuses new bindings on a statement that has been stepped and not reset. A reset keeps
  // the old values, so all eight parameters are bound again for each message; otherwise a tool
  // call id could carry over to the next row.
  insert.reset();
  Result<void> ok;
  if (ok = insert.bind(1, session_id); !ok) return ok;
  if (ok = insert.bind(2, message_seq); !ok) return ok;
  if (ok = insert.bind(3, llm::models::role_name(message.role)); !ok) return ok;
  if (ok = insert.bind(4, std::string_view(message.content)); !ok) return ok;
  if (ok = insert.bind(5, tool_calls_json(message)); !ok) return ok;
  if (ok = insert.bind(6, message.tool_call_id); !ok) return ok;
  if (ok = insert.bind(7, revision_id); !ok) return ok;
  if (ok = insert.bind(8, now_ms); !ok) return ok;
  return insert.run();
}

// Replaces the rows of one revision, numbering from 0 again. The delete must come first so that
// old and new rows do not share sequence numbers, and both steps need the caller's transaction: a
// failure between them would otherwise leave the revision empty.
Result<void> rewrite_revision(Database& db, std::string_view session_id, std::int64_t revision_id,
                              const std::vector<OpenAiMessage>& messages, std::int64_t now_ms) {
  auto erase = db.prepare(kDeleteRevision);
  if (!erase) return std::unexpected(erase.error());
  if (auto ok = erase->bind(1, session_id); !ok) return ok;
  if (auto ok = erase->bind(2, revision_id); !ok) return ok;
  if (auto ok = erase->run(); !ok) return ok;
  return insert_snapshot_details(db, session_id, revision_id, messages, 0, now_ms);
}

// Text that is none of the known roles loads as a user message instead of failing. The loaded
// message then hashes differently from the stored one, which is how `load_session_for_open`
// notices it.
OpenAiRole role_from_text(std::string_view text) {
  if (text == "system") return OpenAiRole::System;
  if (text == "assistant") return OpenAiRole::Assistant;
  if (text == "tool") return OpenAiRole::Tool;
  return OpenAiRole::User;
}

// Columns are read by position, in the order of `kSelectRevisionMessages`.
Result<OpenAiMessage> read_snapshot_message_row(const Statement& row) {
  auto role = read_text(row, 0);
  if (!role) return std::unexpected(role.error());
  auto content = read_optional_text(row, 1);
  if (!content) return std::unexpected(content.error());
  auto calls = read_optional_text(row, 2);
  if (!calls) return std::unexpected(calls.error());
  auto call_id = read_optional_text(row, 3);
  if (!call_id) return std::unexpected(call_id.error());

  OpenAiMessage message;
  message.role = role_from_text(*role);
  // A NULL content loads as an empty string.
  message.content = content->value_or(std::string());
  // A stored list that no longer reads is dropped rather than failing the whole history.
  if (*calls) {
    if (auto parsed = llm::models::parse_tool_calls_json(**calls)) message.tool_calls = std::move(*parsed);
  }
  message.tool_call_id = std::move(*call_id);
  return message;
}

// Fills the fields by column position. The first column that cannot be read sets `failed`, the
// helpers after it do nothing, and that first error is the one returned.
Result<SnapshotMeta> read_session_meta_row(const Statement& row) {
  SnapshotMeta meta;
  Result<void> failed;
  auto text = [&](int column, std::string& out) {
    if (!failed) return;
    if (auto v = read_text(row, column))
      out = std::move(*v);
    else
      failed = std::unexpected(v.error());
  };
  auto optional_text = [&](int column, std::optional<std::string>& out) {
    if (!failed) return;
    if (auto v = read_optional_text(row, column))
      out = std::move(*v);
    else
      failed = std::unexpected(v.error());
  };
  auto integer = [&](int column, std::int64_t& out) {
    if (!failed) return;
    if (auto v = read_int(row, column))
      out = *v;
    else
      failed = std::unexpected(v.error());
  };
  auto optional_integer = [&](int column, std::optional<std::int64_t>& out) {
    if (!failed) return;
    if (auto v = read_optional_int(row, column))
      out = *v;
    else
      failed = std::unexpected(v.error());
  };
  text(0, meta.session_id);
  integer(1, meta.version);
  integer(2, meta.created_at_ms);
  integer(3, meta.updated_at_ms);
  text(4, meta.agent_mode);
  text(5, meta.approval_mode);
  optional_text(6, meta.selected_rule_id);
  optional_text(7, meta.title);
  optional_text(8, meta.provider_id);
  optional_text(9, meta.model_id);
  optional_text(10, meta.model_name);
  integer(11, meta.current_revision);
  integer(12, meta.message_count);
  // The snapshot load reads only the first 13 columns.
  if (row.column_count() > 13) {
    // Present in the 17-column selects. After the 13-column one these four fields keep their
    // default values, so a caller of that query must not read them.
    integer(13, meta.compact_count);
    optional_integer(14, meta.last_compact_at_ms);
    optional_integer(15, meta.last_compact_before_tokens);
    optional_integer(16, meta.last_compact_after_tokens);
  }
  if (!failed) return std::unexpected(failed.error());
  return meta;
}

Result<std::vector<SnapshotMeta>> read_meta_rows(Statement& query) {
  return query.collect(read_session_meta_row);
}

// Expects a statement whose ?1 is the session id. No matching row is an empty optional, not a
// failure.
Result<std::optional<SnapshotMeta>> load_one_meta(Database& db, std::string_view sql,
                                                  std::string_view session_id) {
  auto query = db.prepare(sql);
  if (!query) return std::unexpected(query.error());
  if (auto ok = query->bind(1, session_id); !ok) return std::unexpected(ok.error());
  return query->first_row(read_session_meta_row);
}

// True when rows of the revision belong to a compaction batch: the revision was made current
// again by a restore, and those rows are what the batch restores.
Result<bool> holds_archived_rows(Database& db, std::string_view session_id, std::int64_t revision) {
  auto query = db.prepare(kSelectArchivedRow);
  if (!query) return std::unexpected(query.error());
  if (auto ok = query->bind(1, session_id); !ok) return std::unexpected(ok.error());
  if (auto ok = query->bind(2, revision); !ok) return std::unexpected(ok.error());
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  return *row;
}

// How the detail rows are brought up to date. `Nothing` concerns the details alone: the meta row
// is still written, so a changed title or mode is saved even when no message changed.
enum class DetailWrite { InsertAll, Nothing, Rewrite, Append };

// Which write brings the current revision from the stored state to the snapshot's messages.
// `fingerprints.prefix` covers the first `stored.message_count` messages when that many exist.
Result<DetailWrite> choose_detail_write(Database& db, const SessionSnapshot& snapshot,
                                        const StoredRevision& stored,
                                        const PrefixFingerprints& fingerprints) {
  const auto& messages = snapshot.messages;
  const auto n = static_cast<std::int64_t>(messages.size());
  const std::int64_t m = stored.message_count;
  // Equal counts alone prove nothing, since a message may have been edited in place; the
  // fingerprint decides. A row without one goes on to the slower comparison below.
  if (m == n && stored.fingerprint && *stored.fingerprint == fingerprints.full) return DetailWrite::Nothing;
  // A shorter live history cannot be an append: with 5 stored and 3 live messages, two rows have
  // to go.
  if (m > n) return DetailWrite::Rewrite;
  // No stored messages are counted, so there is nothing to compare or delete.
  if (m <= 0) return DetailWrite::InsertAll;
  if (!stored.fingerprint) {
    // Rows written without a fingerprint are compared one by one.
    auto existing = load_revision_messages(db, snapshot.session_id, stored.revision);
    if (!existing) return std::unexpected(existing.error());
    if (existing->size() > messages.size()) return DetailWrite::Rewrite;
    // Compares just the stored length: with 4 stored rows and 6 live messages, the first 4 live
    // ones. If 4 rows match 4 live messages the answer is still an append, with an empty tail; the
    // meta update then records a fingerprint and the next save can skip this read.
    const std::span<const OpenAiMessage> head(messages.data(), existing->size());
    return message_lists_differ(*existing, head) ? DetailWrite::Rewrite : DetailWrite::Append;
  }
  // Here the stored count lies between 1 and the live count. If the two are equal, the full
  // fingerprint has already failed to match and the prefix is the same digest, so an edited
  // history of unchanged length ends as a rewrite.
  return fingerprints.prefix == *stored.fingerprint ? DetailWrite::Append : DetailWrite::Rewrite;
}

// The entry the next save starts from: the saved messages and the digest after them. None when
// the history is over the cache's byte budget.
std::optional<CachedRevision> remember_all(std::string_view database, const SessionSnapshot& snapshot,
                                           std::int64_t revision, std::string fingerprint,
                                           FingerprintState after_last) {
  // An empty key stands for a database without a file; nothing is remembered for it.
  if (database.empty()) return std::nullopt;
  std::size_t bytes = 0;
  for (const auto& message : snapshot.messages) bytes += cached_message_bytes(message);
  // Measured before the messages are copied, so an oversized history costs no second copy.
  if (bytes > kRevisionCacheBytes) return std::nullopt;
  return CachedRevision{
      .database = std::string(database),
      .session_id = snapshot.session_id,
      .revision = revision,
      .fingerprint = std::move(fingerprint),
      .after_last = std::move(after_last),
      .messages = snapshot.messages,
      .bytes = bytes,
  };
}

// True when `cached` describes the stored current revision and the snapshot starts with its
// messages. The meta row is read inside this save's transaction, so a write by another
// connection since the entry was kept shows as a different count or fingerprint; equal
// fingerprints mean equal stored bytes.
bool cached_prefix_holds(const std::optional<CachedRevision>& cached, const StoredRevision& stored,
                         const SessionSnapshot& snapshot) {
  // An empty cached fingerprint means the digest failed. It must not count as a match, even
  // against an empty stored one.
  if (!cached || !stored.fingerprint || cached->fingerprint.empty()) return false;
  const std::size_t m = cached->messages.size();
  // These two lines tie the entry to the database: revision, fingerprint and count must agree with
  // the row just read.
  if (cached->revision != stored.revision || *stored.fingerprint != cached->fingerprint) return false;
  if (stored.message_count != static_cast<std::int64_t>(m) || m > snapshot.messages.size()) return false;
  // Ties the entry to the live history as well. The database may be unchanged while an early
  // message was edited in memory, and then appending a tail would store a mixed history.
  return same_stored_messages(cached->messages, std::span(snapshot.messages.data(), m));
}

Result<void> write_meta_update(Database& db, const SessionSnapshot& snapshot, std::int64_t now,
                               std::string_view fingerprint) {
  auto update = db.prepare(kUpdateMeta);
  if (!update) return std::unexpected(update.error());
  Result<void> ok;
  if (ok = update->bind(1, now); !ok) return ok;
  // The seven session fields take ?2 to ?8, so the count follows at ?9. Adding a field shifts the
  // numbers here, in `kUpdateMeta`, and in the insert, where they start at 5.
  if (ok = bind_session_fields(*update, 2, snapshot); !ok) return ok;
  if (ok = update->bind(9, static_cast<std::int64_t>(snapshot.messages.size())); !ok) return ok;
  if (ok = update->bind(10, fingerprint); !ok) return ok;
  if (ok = update->bind(11, std::string_view(snapshot.session_id)); !ok) return ok;
  return update->run();
}

// `stored_count` matters for an append alone; the other writes ignore it.
Result<void> write_details(Database& db, const SessionSnapshot& snapshot, std::int64_t revision,
                           DetailWrite write, std::size_t stored_count, std::int64_t now) {
  switch (write) {
    case DetailWrite::Nothing: return {};
    case DetailWrite::InsertAll:
      return insert_snapshot_details(db, snapshot.session_id, revision, snapshot.messages, 0, now);
    case DetailWrite::Rewrite:
      return rewrite_revision(db, snapshot.session_id, revision, snapshot.messages, now);
    case DetailWrite::Append: {
      // With 3 stored of 5 messages the tail is messages 3 and 4, and they are inserted under
      // sequence numbers 3 and 4, directly after the stored rows.
      const std::span<const OpenAiMessage> tail(snapshot.messages.data() + stored_count,
                                                snapshot.messages.size() - stored_count);
      return insert_snapshot_details(db, snapshot.session_id, revision, tail, stored_count, now);
    }
  }
  return {};
}

// First save of a session without a meta row. There is no earlier history to compare or protect,
// so neither `seen` nor a cached entry is consulted.
Result<SavedRevision> insert_first_revision(Database& db, const SessionSnapshot& snapshot,
                                            std::string_view database, std::int64_t now,
                                            std::optional<CachedRevision>& next) {
  const auto n = static_cast<std::int64_t>(snapshot.messages.size());
  FingerprintState state;
  for (const auto& message : snapshot.messages) state.add(message);
  std::string fingerprint = state.hex();
  auto insert = db.prepare(kInsertMeta);
  if (!insert) return std::unexpected(insert.error());
  Result<void> ok;
  if (ok = insert->bind(1, std::string_view(snapshot.session_id)); !ok) return std::unexpected(ok.error());
  if (ok = insert->bind(2, std::int64_t{snapshot.version}); !ok) return std::unexpected(ok.error());
  // A snapshot without a creation time, meaning zero or less, is dated to this save.
  if (ok = insert->bind(3, snapshot.created_at_ms > 0 ? snapshot.created_at_ms : now); !ok)
    return std::unexpected(ok.error());
  if (ok = insert->bind(4, now); !ok) return std::unexpected(ok.error());
  if (ok = bind_session_fields(*insert, 5, snapshot); !ok) return std::unexpected(ok.error());
  if (ok = insert->bind(12, n); !ok) return std::unexpected(ok.error());
  if (ok = insert->bind(13, std::string_view(fingerprint)); !ok) return std::unexpected(ok.error());
  if (ok = insert->run(); !ok) return std::unexpected(ok.error());
  // Comes after the meta row because the detail rows refer to it by foreign key.
  if (ok = insert_snapshot_details(db, snapshot.session_id, 0, snapshot.messages, 0, now); !ok)
    return std::unexpected(ok.error());
  // Copies the fingerprint; the next line moves the original into the cache entry, so these two
  // cannot change places.
  SavedRevision saved{.stored = {0, n, fingerprint}};
  next = remember_all(database, snapshot, 0, std::move(fingerprint), std::move(state));
  return saved;
}

// Saves the snapshot; on success `next` holds what the next save of this session may start from.
// `seen` is null for a save that may replace whatever is stored.
Result<SavedRevision> store_in_transaction(Database& db, const SessionSnapshot& snapshot,
                                           std::string_view database, std::optional<CachedRevision> cached,
                                           const std::optional<StoredRevision>* seen,
                                           std::optional<CachedRevision>& next) {
  // One timestamp serves the meta row and the inserted detail rows of this save.
  const std::int64_t now = unix_now_ms();
  const auto n = static_cast<std::int64_t>(snapshot.messages.size());
  // Read inside the transaction, so the decisions below hold until the writes are done.
  auto stored = read_stored_revision(db, snapshot.session_id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return insert_first_revision(db, snapshot, database, now, next);
  const StoredRevision& current = **stored;
  const std::int64_t revision = current.revision;

  if (cached_prefix_holds(cached, current, snapshot)) {
    // The stored revision is the cached one and the snapshot extends it: only the tail is hashed.
    const std::size_t m = cached->messages.size();
    // The prefix is known to match, so equal lengths mean equal histories and anything longer is
    // an append.
    const DetailWrite write = m == snapshot.messages.size() ? DetailWrite::Nothing : DetailWrite::Append;
    // With 1000 cached messages and 1002 live ones, just two are hashed here; the digest of the
    // first 1000 is continued.
    for (std::size_t i = m; i < snapshot.messages.size(); ++i) cached->after_last.add(snapshot.messages[i]);
    std::string fingerprint = cached->after_last.hex();
    if (auto ok = write_meta_update(db, snapshot, now, fingerprint); !ok) return std::unexpected(ok.error());
    if (auto ok = write_details(db, snapshot, revision, write, m, now); !ok)
      return std::unexpected(ok.error());
    // Extends the entry after the writes have succeeded. It may now be over the byte budget, in
    // which case `keep_cached_revision` drops it and the next save takes the full path.
    for (std::size_t i = m; i < snapshot.messages.size(); ++i) {
      cached->bytes += cached_message_bytes(snapshot.messages[i]);
      cached->messages.push_back(snapshot.messages[i]);
    }
    cached->fingerprint = fingerprint;
    // The entry is handed on whole, with digest, fingerprint, messages and byte count all
    // describing the longer history.
    next = std::move(cached);
    return SavedRevision{.stored = {revision, n, std::move(fingerprint)}};
  }

  // The prefix is the stored length, so an append is recognised without a second pass.
  const std::size_t prefix = current.message_count > 0 && current.message_count <= n
                                 ? static_cast<std::size_t>(current.message_count)
                                 : 0;
  // With 4 stored and 6 live messages the prefix is 4. With 8 stored and 6 live it is 0, and its
  // digest goes unread because the larger stored count already means a rewrite.
  PrefixFingerprints fingerprints = prefix_and_full_fingerprints(snapshot.messages, prefix);
  auto write = choose_detail_write(db, snapshot, current, fingerprints);
  if (!write) return std::unexpected(write.error());
  // A null `seen` switches the check off. A `seen` that points to an empty optional is unequal to
  // any stored revision, so a history this process has never loaded or saved counts as unseen.
  const bool unseen = seen != nullptr && *seen != current;
  bool archived_rows = false;
  // Only a rewrite deletes rows, so the other writes need no such check. If the stored history is
  // unseen it will be archived anyway and the query is skipped.
  if (*write == DetailWrite::Rewrite && !unseen) {
    auto held = holds_archived_rows(db, snapshot.session_id, revision);
    if (!held) return std::unexpected(held.error());
    archived_rows = *held;
  }
  if (*write == DetailWrite::Rewrite && (unseen || archived_rows)) {
    // The rewrite would delete a history that must stay: one another writer stored since this
    // process last loaded or saved the session, or the rows a compaction batch restores (the
    // revision is current again through a restore). That history stays as an archived revision,
    // listed in the compaction history, and the snapshot becomes a revision of its own.
    auto batch = archive_revision(db, &snapshot, snapshot.session_id, snapshot.messages, fingerprints.full,
                                  std::nullopt, std::nullopt);
    if (!batch) return std::unexpected(batch.error());
    // The batch number is also the number of the new current revision: if the archive returns 3,
    // the snapshot's messages are stored under revision 3 and the next save compares against that.
    SavedRevision saved{.stored = {*batch, n, fingerprints.full}};
    // Reported for an unseen history alone, so keeping a restored batch's rows does not lead to
    // the warning in the log.
    if (unseen) saved.kept_batch = *batch;
    next = remember_all(database, snapshot, *batch, std::move(fingerprints.full),
                        std::move(fingerprints.after_all));
    return saved;
  }
  // From here the current revision keeps its number and is changed in place.
  if (auto ok = write_meta_update(db, snapshot, now, fingerprints.full); !ok)
    return std::unexpected(ok.error());
  const std::size_t stored_count =
      *write == DetailWrite::Append ? static_cast<std::size_t>(current.message_count) : 0;
  if (auto ok = write_details(db, snapshot, revision, *write, stored_count, now); !ok)
    return std::unexpected(ok.error());
  SavedRevision saved{.stored = {revision, n, fingerprints.full}};
  // `saved` already holds its own copy of the fingerprint, so the original and the digest can be
  // moved into the entry.
  next = remember_all(database, snapshot, revision, std::move(fingerprints.full),
                      std::move(fingerprints.after_all));
  return saved;
}

// Common path of both public saves: takes the cached entry, runs the save in a transaction and
// puts the new entry back.
Result<SavedRevision> store_with_cache(Database& db, const SessionSnapshot& snapshot,
                                       const std::optional<StoredRevision>* seen) {
  const std::string database = revision_cache_key(db);
  // Taken out for the length of the save: a failed save leaves no entry, and a concurrent save of
  // the same session in this process simply takes the full path.
  std::optional<CachedRevision> cached = take_cached_revision(database, snapshot.session_id);
  std::optional<CachedRevision> next;
  // An immediate transaction takes the write lock at its start. No other connection can then
  // change the session between reading its meta row and writing, which is what makes the
  // comparison with `seen` and the cache reliable.
  auto saved = base::sqlite::with_transaction(
      db, [&] { return store_in_transaction(db, snapshot, database, std::move(cached), seen, next); },
      base::sqlite::TransactionKind::Immediate);
  // Kept after the transaction has ended well. An entry stored earlier could describe a revision
  // that was rolled back.
  if (saved && next) keep_cached_revision(std::move(*next));
  return saved;
}

}  // namespace

// Passes no `seen`, so a history written by another process is rewritten in place if it differs.
// Rows that belong to a compaction batch are still archived.
Result<void> store_snapshot_revision(Database& db, const SessionSnapshot& snapshot) {
  auto saved = store_with_cache(db, snapshot, nullptr);
  if (!saved) return std::unexpected(saved.error());
  return {};
}

// Passes the address even when `seen` is empty: empty means this process knows no stored revision,
// which is not the same as asking for no check.
Result<SavedRevision> store_snapshot_over(Database& db, const SessionSnapshot& snapshot,
                                          const std::optional<StoredRevision>& seen) {
  return store_with_cache(db, snapshot, &seen);
}

// None when the session has no row; cleared sessions are found too. A row without a fingerprint
// gives a revision whose `fingerprint` is absent, which sends a save to the row-by-row comparison.
Result<std::optional<StoredRevision>> read_stored_revision(Database& db, std::string_view session_id) {
  auto query = db.prepare(kSelectStoredRevision);
  if (!query) return std::unexpected(query.error());
  if (auto ok = query->bind(1, session_id); !ok) return std::unexpected(ok.error());
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<StoredRevision>();
  auto revision = read_int(*query, 0);
  if (!revision) return std::unexpected(revision.error());
  auto count = read_int(*query, 1);
  if (!count) return std::unexpected(count.error());
  auto fingerprint = read_optional_text(*query, 2);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  return std::optional<StoredRevision>(StoredRevision{*revision, *count, std::move(*fingerprint)});
}

Result<LoadedSession> load_session_for_open(Database& db, std::string_view session_id) {
  // Both reads share one transaction so that they see the same state. Otherwise a save by another
  // writer in between could pair old messages with the new revision number, and the next save here
  // would treat that writer's history as already seen.
  return base::sqlite::with_transaction(db, [&]() -> Result<LoadedSession> {
    auto snapshot = load_snapshot_messages(db, session_id);
    if (!snapshot) return std::unexpected(snapshot.error());
    auto stored = read_stored_revision(db, session_id);
    if (!stored) return std::unexpected(stored.error());
    // Rows read only in part (a role or a tool-call text this version does not know) load as
    // other messages than those stored. The live history then does not continue the stored one,
    // and the first save must keep those rows instead of rewriting them.
    if (*snapshot && *stored && (*stored)->fingerprint &&
        revision_fingerprint((*snapshot)->messages) != *(*stored)->fingerprint) {
      // With the stored revision forgotten, a later `store_snapshot_over` finds the row unseen and
      // archives it where it would have rewritten it. Rows without a fingerprint cannot be checked
      // this way and keep theirs as read.
      stored->reset();
    }
    return LoadedSession{std::move(*snapshot), std::move(*stored)};
  });
}

// Prepares the statement on each call; for several messages `insert_snapshot_details` prepares it
// once.
Result<void> insert_snapshot_detail(Database& db, std::string_view session_id, std::int64_t message_seq,
                                    std::int64_t revision_id, const OpenAiMessage& message,
                                    std::int64_t now_ms) {
  auto insert = db.prepare(kInsertDetail);
  if (!insert) return std::unexpected(insert.error());
  return insert_detail(*insert, session_id, message_seq, revision_id, message, now_ms);
}

// Stops at the first failure and leaves the rows inserted so far to the caller's transaction to
// undo.
Result<void> insert_snapshot_details(Database& db, std::string_view session_id, std::int64_t revision_id,
                                     std::span<const OpenAiMessage> messages, std::size_t first_seq,
                                     std::int64_t now_ms) {
  if (messages.empty()) return {};
  auto insert = db.prepare(kInsertDetail);
  if (!insert) return std::unexpected(insert.error());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // Continues the numbering after the rows already stored: `first_seq` 3 with two messages gives
    // 3 and 4.
    const auto seq = static_cast<std::int64_t>(first_seq + i);
    if (auto ok = insert_detail(*insert, session_id, seq, revision_id, messages[i], now_ms); !ok) return ok;
  }
  return {};
}

Result<std::int64_t> read_current_revision(Database& db, std::string_view session_id) {
  auto revision = query_session_int(db, kSelectCurrentRevision, session_id);
  if (!revision) return std::unexpected(revision.error());
  // A session without a row reads as revision 0, the same as one on its first revision, so this
  // cannot be used to test whether a session exists.
  return revision->value_or(0);
}

// Takes any revision number, archived ones included. A number without rows is an empty list, not a
// failure.
Result<std::vector<OpenAiMessage>> load_revision_messages(Database& db, std::string_view session_id,
                                                          std::int64_t revision_id) {
  auto query = db.prepare(kSelectRevisionMessages);
  if (!query) return std::unexpected(query.error());
  if (auto ok = query->bind(1, session_id); !ok) return std::unexpected(ok.error());
  if (auto ok = query->bind(2, revision_id); !ok) return std::unexpected(ok.error());
  return query->collect(read_snapshot_message_row);
}

// None for a missing or cleared session. The meta row and the messages are two separate queries; a
// caller that needs them to match while others write has to hold a transaction around this, as
// `load_session_for_open` does.
Result<std::optional<SessionSnapshot>> load_snapshot_messages(Database& db, std::string_view session_id) {
  auto meta = load_one_meta(db, kSelectVisibleSnapshot, session_id);
  if (!meta) return std::unexpected(meta.error());
  if (!*meta) return std::optional<SessionSnapshot>();
  auto messages = load_revision_messages(db, session_id, (*meta)->current_revision);
  if (!messages) return std::unexpected(messages.error());
  SnapshotMeta& row = **meta;
  // The strings are moved out of the meta row, which is not used afterwards. `version` keeps the
  // low 16 bits of the stored integer, so 65537 would load as 1.
  SessionSnapshot snapshot{
      .session_id = std::move(row.session_id),
      .agent_mode = std::move(row.agent_mode),
      .approval_mode = std::move(row.approval_mode),
      .messages = std::move(*messages),
      .selected_rule_id = std::move(row.selected_rule_id),
      .title = std::move(row.title),
      .provider_id = std::move(row.provider_id),
      .model_id = std::move(row.model_id),
      .model_name = std::move(row.model_name),
      .created_at_ms = row.created_at_ms,
      .updated_at_ms = row.updated_at_ms,
      .version = static_cast<std::uint16_t>(row.version & 0xFFFF),
  };
  return std::optional<SessionSnapshot>(std::move(snapshot));
}

Result<std::optional<SnapshotMeta>> load_snapshot_meta(Database& db, std::string_view session_id) {
  return load_one_meta(db, kSelectMeta, session_id);
}

Result<std::vector<SnapshotMeta>> list_snapshot_metas(Database& db) {
  auto query = db.prepare(kSelectAllMetas);
  if (!query) return std::unexpected(query.error());
  return read_meta_rows(*query);
}

// Opens its own connection and reads meta rows alone, so no messages are loaded. Cleared sessions
// are left out, and the most recently updated session comes first, both through `kSelectAllMetas`.
Result<std::vector<SavedSessionSummary>> list_saved_sessions() {
  auto db = get_snapshot_db();
  if (!db) return std::unexpected(snapshot_db_unavailable(db.error()));
  auto metas = list_snapshot_metas(*db);
  if (!metas) return base::fail("failed to list sessions from database", metas.error());
  std::vector<SavedSessionSummary> summaries;
  summaries.reserve(metas->size());
  // Taken by non-const reference so that the strings can be moved out of rows that are about to be
  // discarded.
  for (auto& meta : *metas) {
    summaries.push_back(SavedSessionSummary{
        .session_id = std::move(meta.session_id),
        .version = static_cast<std::uint16_t>(meta.version & 0xFFFF),
        .created_at_ms = meta.created_at_ms,
        .updated_at_ms = meta.updated_at_ms,
        .agent_mode = std::move(meta.agent_mode),
        .approval_mode = std::move(meta.approval_mode),
        .selected_rule_id = std::move(meta.selected_rule_id),
        .title = std::move(meta.title),
        .provider_id = std::move(meta.provider_id),
        .model_id = std::move(meta.model_id),
        .model_name = std::move(meta.model_name),
        .current_revision = meta.current_revision,
        .message_count = meta.message_count,
    });
  }
  return summaries;
}

}  // namespace libdrov::session::store
