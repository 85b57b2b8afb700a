/*
 * Checks how compacting a session moves its stored messages from one revision to the next. A
 * compaction marks the rows of the current revision with a time and a batch number, writes the
 * shorter history as new rows, adds a history row and updates the counters in the meta row. The
 * cases drive this through the store functions and then compare whole tables, read by path with
 * sqlite3_cli, so that an extra or missing row shows up as well. Compacting needs the meta row
 * that an earlier save creates. The last cases cover metadata updates, which must leave the
 * message rows alone.
 */
#include "session/store/compaction_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "session/store/fingerprint.h"
#include "session/store/revisions.h"
#include "session/store/snapshot_db.h"
#include "unit/session/store/store_test_support.h"

namespace libdrov::session::store {
namespace {

using llm::models::OpenAiMessage;
using testing::numbered_history;
using testing::snapshot_of;
using testing::sqlite3_cli;

// Times vary, so rows show whether a time is set and compare times with each other.
constexpr const char* kDetails =
    "SELECT message_seq, content, revision_id, archived_at_ms IS NOT NULL, quote(compact_batch_id)"
    " FROM sess_snapshot_detail ORDER BY detail_id;";
// The compaction time differs on every run, so the query prints 1 when it is set instead of the
// value.
constexpr const char* kHistory =
    "SELECT compact_batch_id, session_id, compact_at_ms > 0,"
    " source_revision_id, target_revision_id, archived_message_count, before_tokens, after_tokens"
    " FROM sess_snapshot_compact_history ORDER BY compact_batch_id;";
// quote() prints a missing title as NULL and a text in quotation marks, which keeps a missing
// title apart from an empty one.
constexpr const char* kMeta =
    "SELECT compact_count, current_revision, message_count, last_compact_before_tokens,"
    " last_compact_after_tokens, agent_mode, quote(title), current_revision_fingerprint FROM "
    "sess_snapshot_meta;";

// Expected kDetails output for one revision. `first_seq_content` is the number in the first
// message text, while message_seq starts at 0 in every revision. rows(100, 3, 1, "0|NULL") starts
// with "0|message 100|1|0|NULL" and ends with "2|message 102|1|0|NULL". `archived` fills the last
// two columns: whether a time is set, and the batch.
std::string rows(int first_seq_content, int count, int revision, const std::string& archived) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += std::to_string(i) + "|message " + std::to_string(first_seq_content + i) + "|" +
           std::to_string(revision) + "|" + archived + "\n";
  }
  return out;
}

class CompactionArchive : public testing::SnapshotDbTest {};

TEST_F(CompactionArchive, EachCompactionArchivesTheCurrentRevisionAndStartsTheNext) {
  ASSERT_TRUE(store_snapshot_revision(*db_, snapshot_of("s", numbered_history(10))));
  // Carries no messages: the new history is a separate argument, and this snapshot supplies the
  // columns copied into the meta row.
  auto meta_source = snapshot_of("s", {});
  meta_source.agent_mode = "plan";
  meta_source.title = "after";

  auto first = archive_compacted_messages(*db_, &meta_source, "s", numbered_history(3, 100), 9000, 1200);
  ASSERT_EQ(first, base::Result<std::int64_t>(1));
  // The ten old rows stay in revision 0, now marked with batch 1. The three new ones form revision
  // 1 and have no mark yet.
  EXPECT_EQ(sqlite3_cli(path_, kDetails), rows(0, 10, 0, "1|1") + rows(100, 3, 1, "0|NULL"));
  EXPECT_EQ(sqlite3_cli(path_, kHistory), "1|s|1|0|1|10|9000|1200\n");
  EXPECT_EQ(sqlite3_cli(path_, kMeta),
            "1|1|3|9000|1200|plan|'after'|" + revision_fingerprint(numbered_history(3, 100)) + "\n");

  // Saves after a compaction write into the new revision only.
  auto grown = numbered_history(3, 100);
  grown.push_back(testing::user("message 103"));
  // Revision 1 grows from 3 to 4 messages, so the next compaction must archive 4, not the 3 that
  // the first one wrote.
  ASSERT_TRUE(store_snapshot_revision(*db_, snapshot_of("s", grown)));

  auto second = archive_compacted_messages(*db_, nullptr, "s", numbered_history(2, 200), 500, 50);
  ASSERT_EQ(second, base::Result<std::int64_t>(2));
  EXPECT_EQ(sqlite3_cli(path_, kDetails),
            rows(0, 10, 0, "1|1") + rows(100, 4, 1, "1|2") + rows(200, 2, 2, "0|NULL"));
  EXPECT_EQ(sqlite3_cli(path_, kHistory), "1|s|1|0|1|10|9000|1200\n2|s|1|1|2|4|500|50\n");
  // Without a snapshot the copied columns keep what the last save wrote.
  EXPECT_EQ(sqlite3_cli(path_, kMeta),
            "2|2|2|500|50|build|NULL|" + revision_fingerprint(numbered_history(2, 200)) + "\n");

  // The result holds an optional, so success and the presence of a snapshot are checked
  // separately. Loading gives the current revision, here the two messages of revision 2.
  auto loaded = load_snapshot_messages(*db_, "s");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->messages, numbered_history(2, 200));
  // An archived revision can still be read by its number, including the message saved after the
  // compaction that started it.
  auto archived = load_revision_messages(*db_, "s", 1);
  ASSERT_TRUE(archived);
  EXPECT_EQ(*archived, grown);

  auto history = list_compact_history(*db_, "s");
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 2u);
  // The listing puts the newest batch first, the reverse of the order in kHistory.
  EXPECT_EQ((*history)[0].compact_batch_id, 2);
  EXPECT_EQ((*history)[0].message_count, 4);
  EXPECT_EQ((*history)[0].source_revision_id, 1);
  EXPECT_EQ((*history)[0].target_revision_id, 2);
  EXPECT_EQ((*history)[1].compact_batch_id, 1);
  EXPECT_EQ((*history)[1].message_count, 10);
}

TEST_F(CompactionArchive, ASessionWithoutAMetaRowWritesNothing) {
  // With messages the first detail insert fails; without, the history insert does.
  const std::pair<const char*, std::vector<OpenAiMessage>> cases[] = {{"with messages", numbered_history(2)},
                                                                      {"empty", {}}};
  for (const auto& [name, messages] : cases) {
    auto batch = archive_compacted_messages(*db_, nullptr, "ghost", messages, 1, 1);
    ASSERT_FALSE(batch) << name;
    EXPECT_NE(batch.error().message.find("FOREIGN KEY"), std::string::npos) << batch.error().message;
    // A failure must also end the transaction; one left open would keep its locks and get in the
    // way of the next save on this connection.
    EXPECT_FALSE(db_->in_transaction()) << name;
    EXPECT_EQ(sqlite3_cli(path_,
                          "SELECT count(*) FROM sess_snapshot_detail;"
                          "SELECT count(*) FROM sess_snapshot_compact_history;"
                          "SELECT count(*) FROM sess_snapshot_meta;"),
              "0\n0\n0\n")
        << name;
  }
}

// A batch number used again (the count was reset, as a restore may do) replaces the history row.
TEST_F(CompactionArchive, AReusedBatchNumberReplacesItsHistoryRow) {
  ASSERT_TRUE(store_snapshot_revision(*db_, snapshot_of("s", numbered_history(5))));
  ASSERT_EQ(archive_compacted_messages(*db_, nullptr, "s", numbered_history(2), 100, 10),
            base::Result<std::int64_t>(1));
  // Resets the count but leaves current_revision at 1, so the two no longer agree.
  sqlite3_cli(path_, "UPDATE sess_snapshot_meta SET compact_count = 0;");
  ASSERT_EQ(archive_compacted_messages(*db_, nullptr, "s", numbered_history(1), 300, 30),
            base::Result<std::int64_t>(1));
  // The batch is 0 + 1 = 1 again, and the target revision follows that number. The source is the
  // current revision, also 1, so source and target are equal here. The two messages of the first
  // compaction are the ones archived.
  EXPECT_EQ(sqlite3_cli(path_, kHistory), "1|s|1|1|1|2|300|30\n");
  // Revision 1 now holds three rows: two archived under batch 1 and the new one, which has no
  // batch. min() skips NULL, so the column still shows 1.
  EXPECT_EQ(sqlite3_cli(path_,
                        "SELECT revision_id, count(*), quote(min(compact_batch_id)) FROM sess_snapshot_detail"
                        " GROUP BY revision_id;"),
            "0|5|1\n1|3|1\n");
}

// A batch without a history row is rebuilt from its archived message rows, while a batch that has
// one is reported from that row.
TEST_F(CompactionArchive, HistoryListingFallsBackToTheArchivedRows) {
  ASSERT_TRUE(store_snapshot_revision(*db_, snapshot_of("s", numbered_history(4))));
  ASSERT_TRUE(archive_compacted_messages(*db_, nullptr, "s", numbered_history(1), 10, 5));
  ASSERT_TRUE(archive_compacted_messages(*db_, nullptr, "s", numbered_history(1), 6, 3));
  // Batch 1 loses its history row; its rows are marked at two different times.
  sqlite3_cli(
      path_,
      "DELETE FROM sess_snapshot_compact_history WHERE compact_batch_id = 1;"
      "UPDATE sess_snapshot_detail SET archived_at_ms = 700 + message_seq, revision_id = 3 + message_seq"
      " WHERE compact_batch_id = 1;"
      "UPDATE sess_snapshot_compact_history SET compact_at_ms = 900, archived_message_count = 77,"
      " source_revision_id = 8, target_revision_id = 9 WHERE compact_batch_id = 2;");
  auto history = list_compact_history(*db_, "s");
  ASSERT_TRUE(history) << history.error().message;
  // Batch 2 shows 77 messages although one row was archived, because its history row is used as it
  // stands. Batch 1 has rows with times 700 to 703 and revisions 3 to 6: the entry takes the
  // lowest of each, 700 and 3, counts 4 rows, and uses the batch number 1 as its target.
  const std::vector<CompactHistoryEntry> expected{{2, 900, 77, 8, 9}, {1, 700, 4, 3, 1}};
  EXPECT_EQ(*history, expected);
  auto none = list_compact_history(*db_, "other");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(CompactionArchive, MetadataUpdateChangesOnlyTheCopiedColumns) {
  auto live = snapshot_of("s", numbered_history(2));
  ASSERT_TRUE(store_snapshot_revision(*db_, live));
  // Known values to compare with later: the creation time must survive the update, whereas the
  // clear time must be reset to NULL.
  sqlite3_cli(path_, "UPDATE sess_snapshot_meta SET clear_timestamp_ms = 3, created_at_ms = 11;");
  const std::string details_before = sqlite3_cli(path_, "SELECT * FROM sess_snapshot_detail;");

  live.agent_mode = "plan";
  live.approval_mode = "read-only";
  live.selected_rule_id = "agents:AGENTS";
  live.title = "Renamed";
  live.provider_id = "prov";
  live.model_id = "resolved";
  live.model_name = "name";
  live.messages = numbered_history(7);  // not written by a metadata update
  EXPECT_EQ(update_snapshot_meta_row(*db_, live), base::Result<bool>(true));
  // message_count stays at 2 although the live snapshot now has seven messages, since it has to
  // match the stored rows.
  EXPECT_EQ(sqlite3_cli(path_,
                        "SELECT created_at_ms, version, agent_mode, approval_mode, selected_rule_id, title,"
                        " provider_id, model_id, model_name, message_count, quote(clear_timestamp_ms)"
                        " FROM sess_snapshot_meta;"),
            "11|2|plan|read-only|agents:AGENTS|Renamed|prov|resolved|name|2|NULL\n");
  EXPECT_EQ(sqlite3_cli(path_, "SELECT * FROM sess_snapshot_detail;"), details_before);

  // false means that no row matched. The update must not insert one, so the table still has its
  // single row.
  EXPECT_EQ(update_snapshot_meta_row(*db_, snapshot_of("never-saved", {})), base::Result<bool>(false));
  EXPECT_EQ(sqlite3_cli(path_, "SELECT count(*) FROM sess_snapshot_meta;"), "1\n");
}

// Uses the default database location instead of the fixture's. The order of the two calls matters:
// with no snapshot the function returns before a database is opened, so no file appears. An
// unsaved session does open it, which creates the file, and then finds no row to update.
TEST(SessionMetadataUpdate, ASessionNoLongerLiveTouchesNothing) {
  std::filesystem::remove(default_snapshot_db_location().path);
  EXPECT_EQ(update_snapshot_meta(std::nullopt), base::Result<bool>(false));
  EXPECT_FALSE(std::filesystem::exists(default_snapshot_db_location().path));
  EXPECT_EQ(update_snapshot_meta(snapshot_of("unsaved", {})), base::Result<bool>(false));
  EXPECT_TRUE(std::filesystem::exists(default_snapshot_db_location().path));
}

}  // namespace
}  // namespace libdrov::session::store
