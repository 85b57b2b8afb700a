/*
 * Runs persist_session_snapshot against the default database file and inspects the result with the
 * sqlite3 tool. The tests share that path, so they first remove what lies there. A SeenRevision is
 * passed from save to save as one writer's memory of what it stored: the same object makes a later
 * save an update of its own work, while two objects on one session act as two processes. The tests
 * cover saves without a live session, the wording of errors, and which revisions are archived.
 */
#include "session/store/persist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "session/store/snapshot_db.h"
#include "unit/session/store/store_test_support.h"

namespace libdrov::session::store {
namespace {

using testing::numbered_history;
using testing::snapshot_of;
using testing::sqlite3_cli;

TEST(PersistSessionSnapshot, WritesOnlyLiveSessions) {
  const auto path = default_snapshot_db_location().path;
  SeenRevision seen;
  std::filesystem::remove(path);
  // With no live session the call succeeds without even creating the database file.
  ASSERT_TRUE(persist_session_snapshot(std::nullopt, seen));
  EXPECT_FALSE(std::filesystem::exists(path));

  auto live = snapshot_of("live", numbered_history(2));
  live.agent_mode = "plan";
  live.approval_mode = "agent-full";
  live.title = "Kept";
  ASSERT_TRUE(persist_session_snapshot(live, seen));
  const std::string row = "live|2|plan|agent-full|Kept|2\n";
  const std::string query =
      "SELECT session_id, version, agent_mode, approval_mode, title, message_count FROM sess_snapshot_meta;";
  EXPECT_EQ(sqlite3_cli(path, query), row);

  // Once the session has left the live map its stored row is neither overwritten nor re-created.
  ASSERT_TRUE(persist_session_snapshot(std::nullopt, seen));
  EXPECT_EQ(sqlite3_cli(path, query), row);
  // SQLite by default leaves foreign keys off for each new connection, so the tool must switch
  // them on for the delete to reach the detail rows counted below.
  sqlite3_cli(path, "PRAGMA foreign_keys = ON; DELETE FROM sess_snapshot_meta;");
  ASSERT_TRUE(persist_session_snapshot(std::nullopt, seen));
  EXPECT_EQ(sqlite3_cli(
                path, "SELECT count(*) FROM sess_snapshot_meta; SELECT count(*) FROM sess_snapshot_detail;"),
            "0\n0\n");
}

TEST(PersistSessionSnapshot, FailuresNameTheStepAndKeepTheCause) {
  const auto path = default_snapshot_db_location().path;
  SeenRevision seen;
  std::filesystem::remove(path);
  std::filesystem::create_directories(path);  // a directory where the file belongs
  auto failed = persist_session_snapshot(snapshot_of("x", numbered_history(1)), seen);
  ASSERT_FALSE(failed);
  // The top message joins the steps down to SQLite's own text, while the cause checked next
  // carries just its own step.
  EXPECT_EQ(failed.error().message,
            "Failed to persist session snapshot: failed to get session snapshot db: failed to open session "
            "snapshot database: " +
                path.string() + ": unable to open database file");
  ASSERT_NE(failed.error().cause, nullptr);
  EXPECT_EQ(failed.error().cause->message, "failed to open session snapshot database");
  // Removing works here because the directory is still empty; the path must be free for the table
  // created next.
  std::filesystem::remove(path);

  // This table accepts no agent_mode but 'plan', which the snapshot does not have. The file opens,
  // so the failure comes from the save step and is named differently from the one above.
  sqlite3_cli(
      path,
      "CREATE TABLE sess_snapshot_meta (session_id TEXT PRIMARY KEY, version INTEGER NOT NULL DEFAULT 2,"
      " created_at_ms INTEGER NOT NULL, updated_at_ms INTEGER NOT NULL, agent_mode TEXT NOT NULL,"
      " approval_mode TEXT NOT NULL, selected_rule_id TEXT, title TEXT, message_count INTEGER NOT NULL"
      " DEFAULT 0, clear_timestamp_ms INTEGER, CHECK (agent_mode = 'plan'));");
  auto refused = persist_session_snapshot(snapshot_of("x", numbered_history(1)), seen);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Failed to persist session snapshot: failed to save session to database");
}

// Two processes on one session, each with its own memory of what it saved: saves interleave as two
// requests do (checkpoint with the question, then question and answer), and every turn stays in
// the file, in the live revision or in an archived one listed in the compaction history.
TEST(PersistSessionSnapshot, TwoWritersOfOneSessionLoseNoTurn) {
  const auto path = default_snapshot_db_location().path;
  std::filesystem::remove(path);
  SeenRevision a;
  SeenRevision b;
  const auto turn = [](const std::string& who, bool answered) {
    std::vector<llm::models::OpenAiMessage> history{testing::user("question " + who)};
    if (answered) history.push_back(testing::msg(llm::models::OpenAiRole::Assistant, "answer " + who));
    return snapshot_of("shared", history);
  };
  // The first save stores "question a". Each of the next three finds a live revision its writer
  // did not save and archives it: "question a", then "question b", then a's question with its
  // answer. That makes the three history entries expected at the end.
  ASSERT_TRUE(persist_session_snapshot(turn("a", false), a));
  ASSERT_TRUE(persist_session_snapshot(turn("b", false), b));
  ASSERT_TRUE(persist_session_snapshot(turn("a", true), a));
  ASSERT_TRUE(persist_session_snapshot(turn("b", true), b));

  // DISTINCT is needed because "question a" sits in two archived revisions, once alone and once
  // with its answer. The second query reads the live revision in message order, which is b's
  // finished turn.
  EXPECT_EQ(sqlite3_cli(
                path,
                "SELECT DISTINCT content FROM sess_snapshot_detail ORDER BY content;"
                "SELECT group_concat(content, ',') FROM (SELECT d.content FROM sess_snapshot_detail d"
                " JOIN sess_snapshot_meta m ON d.revision_id = m.current_revision ORDER BY d.message_seq);"),
            "answer a\nanswer b\nquestion a\nquestion b\nquestion b,answer b\n");
  // Every archived row belongs to a batch the compaction history lists.
  EXPECT_EQ(sqlite3_cli(path,
                        "SELECT count(*) FROM sess_snapshot_detail d WHERE d.archived_at_ms IS NOT NULL AND"
                        " NOT EXISTS (SELECT 1 FROM sess_snapshot_compact_history h"
                        " WHERE h.compact_batch_id = d.compact_batch_id);"
                        "SELECT count(*) FROM sess_snapshot_compact_history;"),
            "0\n3\n");
}

// Since one SeenRevision goes through all four saves, each finds the revision it stored itself.
// Even going from two messages to none therefore archives nothing.
TEST(PersistSessionSnapshot, OneWriterRewritesItsOwnHistoryInPlace) {
  const auto path = default_snapshot_db_location().path;
  std::filesystem::remove(path);
  SeenRevision seen;
  for (const auto& history :
       {numbered_history(1), numbered_history(2), numbered_history(0), numbered_history(3, 7)}) {
    ASSERT_TRUE(persist_session_snapshot(snapshot_of("alone", history), seen));
  }
  // Revision and compaction count stay 0, and the table holds just the last three messages, with
  // no rows left over from earlier saves.
  EXPECT_EQ(sqlite3_cli(path,
                        "SELECT current_revision, compact_count, message_count FROM sess_snapshot_meta;"
                        "SELECT count(*) FROM sess_snapshot_detail;"),
            "0|0|3\n3\n");
}

}  // namespace
}  // namespace libdrov::session::store
