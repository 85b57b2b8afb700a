// Deleting, clearing and restoring stored sessions: restore keeps the history it replaces as a
// batch that undoes it, a failure leaves every table as it was (a trigger injects it), and the
// fallbacks for a batch whose history row is lost.
#include "session/store/stored_session_edits.h"

#include <gtest/gtest.h>

#include <string>

#include "session/store/compaction_archive.h"
#include "session/store/revisions.h"
#include "unit/session/store/store_test_support.h"

namespace libdrov::session::store {
namespace {

using testing::numbered_history;
using testing::snapshot_of;
using testing::sqlite3_cli;

// Gives one line per session, so the strings compared with it hold while "s" is the one stored
// session: "0|3|2\n" means that revision 0 is current, it has three messages, and two batches have
// been made.
constexpr const char* kMeta =
    "SELECT current_revision, message_count, compact_count FROM sess_snapshot_meta;";
// Packs the three tables into one row of text, so a single comparison shows whether an edit left a
// trace. quote() turns a NULL batch id into the text NULL; without it the whole concatenation
// would be NULL and group_concat would skip that row. updated_at_ms is included, so a failed edit
// that changed nothing but the time would show too. After one compaction the history part reads
// "1:0>1".
constexpr const char* kAllRows =
    "SELECT (SELECT group_concat(revision_id || ':' || quote(compact_batch_id) || ':' || (archived_at_ms IS "
    "NOT "
    "NULL), ',') FROM sess_snapshot_detail), (SELECT group_concat(compact_batch_id || ':' || "
    "source_revision_id "
    "|| '>' || target_revision_id, ',') FROM sess_snapshot_compact_history), (SELECT current_revision || ':' "
    "|| "
    "compact_count || ':' || updated_at_ms FROM sess_snapshot_meta);";

class StoredSessionEdits : public testing::SnapshotDbTest {
 protected:
  // Revision 0 with three messages, compacted into revision 1 with one: batch 1 restores to 0.
  void compacted_once() {
    ASSERT_TRUE(store_snapshot_revision(*db_, snapshot_of("s", numbered_history(3))));
    // Numbering from 100 gives the text "message 100", which cannot be mistaken for a message of
    // the first history.
    ASSERT_TRUE(archive_compacted_messages(*db_, nullptr, "s", numbered_history(1, 100), 30, 10));
  }
  // Joins the texts of the current revision, each followed by a comma, so an empty history gives
  // an empty string. The loaded value is dereferenced unchecked, so "s" must have a stored
  // snapshot.
  std::string contents() {
    auto loaded = load_snapshot_messages(*db_, "s");
    std::string out;
    for (const auto& m : loaded.value()->messages) out += m.content + ",";
    return out;
  }
};

TEST_F(StoredSessionEdits, RestoreKeepsTheReplacedHistoryAsABatchThatUndoesIt) {
  compacted_once();
  // Revision 1 is current and its one message is in no batch yet, so the restore archives it as
  // batch 2, leading from 1 back to 0, and returns that number.
  auto kept = restore_compact_batch(*db_, "s", 1);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(*kept, 2);
  EXPECT_EQ(contents(), "message 0,message 1,message 2,");
  EXPECT_EQ(sqlite3_cli(path_, kMeta), "0|3|2\n");
  EXPECT_EQ(
      sqlite3_cli(path_,
                  "SELECT compact_batch_id, source_revision_id, target_revision_id, archived_message_count "
                  "FROM sess_snapshot_compact_history ORDER BY compact_batch_id;"),
      "1|0|1|3\n2|1|0|1\n");

  // Undoing: revision 0 is archived already (by batch 1), so it needs no batch of its own.
  auto undone = restore_compact_batch(*db_, "s", 2);
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_EQ(*undone, std::nullopt);
  EXPECT_EQ(contents(), "message 100,");
  // The current revision is 1 again while the batch count stays 2: undoing a restore neither adds
  // a batch nor removes one.
  EXPECT_EQ(sqlite3_cli(path_, kMeta), "1|1|2\n");
  auto listed = list_compact_history(*db_, "s");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  // The list runs from the newest batch to the oldest.
  EXPECT_EQ((*listed)[0].compact_batch_id, 2);
}

TEST_F(StoredSessionEdits, RestoringTheCurrentRevisionMakesNoBatch) {
  compacted_once();
  ASSERT_TRUE(restore_compact_batch(*db_, "s", 1));
  // Revision 0 is current already, so nothing gets replaced: the call succeeds without a batch
  // number, and the count stays at the 2 that the first restore left.
  auto again = restore_compact_batch(*db_, "s", 1);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, std::nullopt);
  EXPECT_EQ(sqlite3_cli(path_, kMeta), "0|3|2\n");
}

// A restored revision holds the rows its batch restores. Saving a history over it that is not a
// continuation (a cleared session, a rolled-back turn, an edited history) must not delete them.
TEST_F(StoredSessionEdits, ASaveOverARestoredRevisionKeepsWhatItsBatchRestores) {
  struct Case {
    std::string name;
    std::vector<llm::models::OpenAiMessage> grown;  // saved first, as a continuation; may be none
    std::vector<llm::models::OpenAiMessage> saved;
    std::string expected;
  };
  auto edited = numbered_history(3);
  edited[0].content = "edited";
  const std::vector<Case> cases = {
      {"cleared", {}, {}, ""},
      {"shorter", {}, numbered_history(2), "message 0,message 1,"},
      {"edited", {}, edited, "edited,message 1,message 2,"},
      {"grown, then rolled back", numbered_history(5), numbered_history(4),
       "message 0,message 1,message 2,message 3,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database and one session id, so each starts by removing what the last
    // one stored. On the first pass there is nothing to delete, which counts as success.
    ASSERT_TRUE(delete_stored_session(*db_, "s"));
    compacted_once();
    ASSERT_TRUE(restore_compact_batch(*db_, "s", 1));
    if (!c.grown.empty()) {
      ASSERT_TRUE(store_snapshot_revision(*db_, snapshot_of("s", c.grown)));
    }
    auto saved = store_snapshot_revision(*db_, snapshot_of("s", c.saved));
    ASSERT_TRUE(saved) << saved.error().chain();
    EXPECT_EQ(contents(), c.expected);

    auto restored = restore_compact_batch(*db_, "s", 1);
    ASSERT_TRUE(restored) << restored.error().chain();
    // Just the start is compared, because the restored revision may hold more than the first three
    // messages, as after the case that grew it to five.
    const std::string restored_contents = contents();
    EXPECT_TRUE(restored_contents.starts_with("message 0,message 1,message 2,")) << restored_contents;
  }
}

TEST_F(StoredSessionEdits, ABatchWithoutHistoryRowRestoresFromItsArchivedRows) {
  compacted_once();
  // The archived rows in sess_snapshot_detail still carry their batch id, and that is all the
  // restore has left to find batch 1 by.
  sqlite3_cli(path_, "DELETE FROM sess_snapshot_compact_history;");
  ASSERT_TRUE(restore_compact_batch(*db_, "s", 1));
  EXPECT_EQ(contents(), "message 0,message 1,message 2,");
}

TEST_F(StoredSessionEdits, FailuresLeaveEveryTableAsItWas) {
  compacted_once();
  const std::string before = sqlite3_cli(path_, kAllRows);

  auto missing = restore_compact_batch(*db_, "s", 9);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "compact batch not found");
  EXPECT_EQ(sqlite3_cli(path_, kAllRows), before);

  // The last statement of each edit fails; what ran before it must be rolled back.
  sqlite3_cli(path_,
              "CREATE TRIGGER refuse_move BEFORE UPDATE OF current_revision ON sess_snapshot_meta "
              "BEGIN SELECT RAISE(ABORT, 'refused move'); END;"
              "CREATE TRIGGER refuse_delete BEFORE DELETE ON sess_snapshot_meta "
              "BEGIN SELECT RAISE(ABORT, 'refused delete'); END;");
  // RAISE(ABORT) undoes the failing statement alone and leaves the transaction open, so the
  // earlier statements disappear only if the edit itself rolls back. The trigger's text arrives
  // unchanged as the error message.
  auto restored = restore_compact_batch(*db_, "s", 1);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().message, "refused move");
  auto deleted = delete_stored_session(*db_, "s");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, "refused delete");
  EXPECT_EQ(sqlite3_cli(path_, kAllRows), before);
}

TEST_F(StoredSessionEdits, DeleteRemovesEveryRowAndClearKeepsTheFirstTime) {
  compacted_once();
  ASSERT_TRUE(store_snapshot_revision(*db_, snapshot_of("other", numbered_history(2))));
  ASSERT_TRUE(clear_stored_session(*db_, "s", 111));
  // A second clear succeeds but keeps the time of the first, 111. Clearing an unknown session
  // succeeds as well and creates no row for it, which is why the query below lists two sessions.
  ASSERT_TRUE(clear_stored_session(*db_, "s", 222));
  ASSERT_TRUE(clear_stored_session(*db_, "absent", 333));
  EXPECT_EQ(
      sqlite3_cli(path_, "SELECT session_id, quote(clear_timestamp_ms) FROM sess_snapshot_meta ORDER BY 1;"),
      "other|NULL\ns|111\n");
  ASSERT_TRUE(delete_stored_session(*db_, "s"));
  ASSERT_TRUE(delete_stored_session(*db_, "absent"));
  // The first column adds up the rows of "s" in all three tables, so 0 means that none is left in
  // any of them; the second shows that the two messages of "other" survived.
  EXPECT_EQ(sqlite3_cli(
                path_,
                "SELECT (SELECT COUNT(*) FROM sess_snapshot_meta WHERE session_id = 's') + (SELECT COUNT(*) "
                "FROM sess_snapshot_detail WHERE session_id = 's') + (SELECT COUNT(*) FROM "
                "sess_snapshot_compact_history WHERE session_id = 's'), (SELECT COUNT(*) FROM "
                "sess_snapshot_detail WHERE session_id = 'other');"),
            "0|2\n");
}

}  // namespace
}  // namespace libdrov::session::store
