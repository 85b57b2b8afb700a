// The two writers beside the full save and the compaction history reader. The metadata update
// copies a live session's modes, rule, title, provider and model into its row; the archive stores
// a compacted history as a new revision, in one transaction over the detail, history and meta
// tables, so a failure leaves nothing of it behind. SQLite's error on failure; calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sqlite/database.h"
#include "session/store/snapshot.h"

namespace libdrov::session::store {

// Copies the metadata of `snapshot` (its messages are ignored) into the session's existing row;
// true when a row changed, false when the session has no row. Never inserts.
base::Result<bool> update_snapshot_meta_row(base::sqlite::Database& db, const SessionSnapshot& snapshot);

// The session-level update: `live` is the live session's snapshot, none when the session is no
// longer live, which gives false without opening the database. Opens its own connection. Failure
// "Failed to persist session metadata: failed to get session snapshot db" or "...: failed to
// update session metadata", SQLite's error attached as the cause.
base::Result<bool> update_snapshot_meta(const std::optional<SessionSnapshot>& live);

// Archives the current revision under batch `compact_count + 1` and makes `messages` that
// revision; returns the batch. With `meta_source`, the row also takes its modes, rule, title,
// provider and model and becomes visible again. A session without a meta row fails on the
// foreign key and nothing is written.
base::Result<std::int64_t> archive_compacted_messages(base::sqlite::Database& db,
                                                      const SessionSnapshot* meta_source,
                                                      std::string_view session_id,
                                                      std::vector<llm::models::OpenAiMessage> messages,
                                                      std::int64_t tokens_before, std::int64_t tokens_after);

// The statements of `archive_compacted_messages` for a caller that holds a transaction open, given
// the fingerprint of `messages`; token counts none when the archive is not a compaction.
base::Result<std::int64_t> archive_revision(base::sqlite::Database& db, const SessionSnapshot* meta_source,
                                            std::string_view session_id,
                                            std::span<const llm::models::OpenAiMessage> messages,
                                            std::string_view fingerprint,
                                            std::optional<std::int64_t> tokens_before,
                                            std::optional<std::int64_t> tokens_after);

// The session's compactions, newest batch first; archived rows without a history row are
// described from the rows themselves, and a history row whose rows now carry a later batch from
// the row alone.
base::Result<std::vector<CompactHistoryEntry>> list_compact_history(base::sqlite::Database& db,
                                                                    std::string_view session_id);

}  // namespace libdrov::session::store
