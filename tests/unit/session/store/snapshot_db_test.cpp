#include "session/store/snapshot_db.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "unit/session/store/store_test_support.h"

namespace libdrov::session::store {
namespace {

using testing::sqlite3_cli;

constexpr const char* kSchemaObjects =
    "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name;";

TEST(SnapshotDb, OpeningCreatesTheDirectoryTablesAndIndexes) {
  const auto path = std::filesystem::current_path() / "missing" / "nested" / "session_snapshot.db";
  auto db = open_snapshot_db({.path = path});
  ASSERT_TRUE(db) << db.error().chain();
  EXPECT_EQ(sqlite3_cli(path, kSchemaObjects),
            "index|idx_compact_history_session_batch\n"
            "index|idx_detail_active\n"
            "index|idx_detail_compact\n"
            "index|idx_detail_session_seq\n"
            "index|idx_sess_meta_clear\n"
            "index|idx_sess_meta_updated\n"
            "table|sess_snapshot_compact_history\n"
            "table|sess_snapshot_detail\n"
            "table|sess_snapshot_meta\n");
  EXPECT_EQ(sqlite3_cli(path, "PRAGMA journal_mode;"), "wal\n");
}

TEST(SnapshotDb, DefaultLocationIsTheDataDirectory) {
  const auto location = default_snapshot_db_location();
  EXPECT_EQ(location.path.filename(), "session_snapshot.db");
  EXPECT_EQ(location.path.parent_path().filename(), "data");
  EXPECT_EQ(location.busy_timeout_ms, 5000);
  ASSERT_TRUE(get_snapshot_db());
  EXPECT_TRUE(std::filesystem::exists(location.path));
}

TEST(SnapshotDb, OlderFilesGainExactlyTheMissingColumnsInOrder) {
  const auto path = std::filesystem::current_path() / "old.db";
  // A file as an earlier version wrote it: no provider, model, revision or fingerprint columns.
  sqlite3_cli(
      path,
      "CREATE TABLE sess_snapshot_meta (session_id TEXT PRIMARY KEY, version INTEGER NOT NULL DEFAULT 2,"
      " created_at_ms INTEGER NOT NULL, updated_at_ms INTEGER NOT NULL, agent_mode TEXT NOT NULL,"
      " approval_mode TEXT NOT NULL, selected_rule_id TEXT, title TEXT,"
      " message_count INTEGER NOT NULL DEFAULT 0, compact_count INTEGER NOT NULL DEFAULT 0,"
      " last_compact_at_ms INTEGER, last_compact_before_tokens INTEGER,"
      " last_compact_after_tokens INTEGER, clear_timestamp_ms INTEGER NULL);"
      "CREATE TABLE sess_snapshot_detail (detail_id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " session_id TEXT NOT NULL, message_seq INTEGER NOT NULL, role TEXT NOT NULL, content TEXT,"
      " tool_calls TEXT, tool_call_id TEXT, created_at_ms INTEGER NOT NULL, archived_at_ms INTEGER NULL,"
      " compact_batch_id INTEGER NULL,"
      " FOREIGN KEY (session_id) REFERENCES sess_snapshot_meta(session_id) ON DELETE CASCADE);"
      "INSERT INTO sess_snapshot_meta (session_id, created_at_ms, updated_at_ms, agent_mode, approval_mode,"
      " message_count) VALUES ('old', 1, 2, 'plan', 'agent', 1);"
      "INSERT INTO sess_snapshot_detail (session_id, message_seq, role, content, created_at_ms)"
      " VALUES ('old', 0, 'user', 'kept', 1);");
  const std::string columns =
      "SELECT cid, name, type, \"notnull\", dflt_value FROM pragma_table_info('sess_snapshot_meta') WHERE "
      "cid >= 14;"
      "SELECT cid, name, type, \"notnull\", dflt_value FROM pragma_table_info('sess_snapshot_detail') WHERE "
      "cid >= 10;";
  const std::string expected =
      "14|provider_id|TEXT|0|\n"
      "15|model_id|TEXT|0|\n"
      "16|model_name|TEXT|0|\n"
      "17|current_revision|INTEGER|1|0\n"
      "18|current_revision_fingerprint|TEXT|0|\n"
      "10|revision_id|INTEGER|1|0\n";
  for (int open = 0; open < 2; ++open) {
    auto db = open_snapshot_db({.path = path});
    ASSERT_TRUE(db) << db.error().chain();
    EXPECT_EQ(sqlite3_cli(path, columns), expected) << "open " << open;
  }
  EXPECT_EQ(sqlite3_cli(path,
                        "SELECT session_id, current_revision FROM sess_snapshot_meta;"
                        "SELECT content, revision_id FROM sess_snapshot_detail;"),
            "old|0\nkept|0\n");
}

TEST(SnapshotDb, AddMissingColumnsRefusesNamesThatAreNotIdentifiers) {
  auto db = open_snapshot_db({.path = std::filesystem::current_path() / "ids.db"});
  ASSERT_TRUE(db);
  struct Case {
    const char* table;
    const char* column;
    const char* type;
  };
  const Case cases[] = {
      {"sess_snapshot_meta; DROP TABLE x", "c", "TEXT"},
      {"sess_snapshot_meta", "c TEXT; --", "TEXT"},
      {"sess_snapshot_meta", "c", "TEXT; DROP TABLE sess_snapshot_meta"},
      {"", "c", "TEXT"},
  };
  for (const auto& c : cases) {
    auto added = add_missing_columns(*db, c.table, c.column, c.type);
    ASSERT_FALSE(added) << c.table << " " << c.column;
    EXPECT_EQ(added.error().message, "invalid identifier");
  }
}

// A second connection in rollback-journal mode holding the write lock makes the switch to WAL fail
// at once (no busy timeout is set yet when journal_mode runs).
TEST(SnapshotDb, StrictOpenerReportsARefusedPragmaAndTheLenientOneGoesOn) {
  const auto path = std::filesystem::current_path() / "locked.db";
  {
    auto created = open_snapshot_db({.path = path});
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->execute("PRAGMA journal_mode = DELETE"));
  }
  auto holder = base::sqlite::Database::open(path, {.create = false, .configure = false});
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->execute("BEGIN IMMEDIATE"));

  auto strict = open_snapshot_db({.path = path, .busy_timeout_ms = 0});
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message, "failed to set WAL journal mode");
  ASSERT_NE(strict.error().cause, nullptr);

  auto lenient = get_snapshot_db({.path = path, .busy_timeout_ms = 0});
  ASSERT_TRUE(lenient) << lenient.error().chain();
  auto keys = lenient->prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(keys && *keys->step());
  EXPECT_EQ(keys->column_int64(0), 1);
  ASSERT_TRUE(holder->execute("ROLLBACK"));
}

TEST(SnapshotDb, OpenFailuresNameTheStep) {
  const auto root = std::filesystem::current_path();
  std::ofstream(root / "plain-file") << "x";
  struct Case {
    const char* name;
    std::filesystem::path path;
    const char* message;
  };
  const Case cases[] = {
      {"parent is a file", root / "plain-file" / "sub" / "session_snapshot.db",
       "failed to create session snapshot db directory"},
      {"path is a directory", root, "failed to open session snapshot database"},
  };
  for (const auto& c : cases) {
    for (bool strict : {true, false}) {
      auto db = strict ? open_snapshot_db({.path = c.path}) : get_snapshot_db({.path = c.path});
      ASSERT_FALSE(db) << c.name;
      EXPECT_EQ(db.error().message, c.message) << c.name;
    }
  }
}

TEST(SnapshotDb, DeletingAMetaRowCascadesToItsRows) {
  const auto path = std::filesystem::current_path() / "cascade.db";
  auto db = open_snapshot_db({.path = path});
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute(
      "INSERT INTO sess_snapshot_meta (session_id, created_at_ms, updated_at_ms, agent_mode, approval_mode)"
      " VALUES ('a', 1, 1, 'plan', 'agent'), ('b', 1, 1, 'plan', 'agent');"
      "INSERT INTO sess_snapshot_detail (session_id, message_seq, role, created_at_ms)"
      " VALUES ('a', 0, 'user', 1), ('b', 0, 'user', 1);"
      "INSERT INTO sess_snapshot_compact_history (compact_batch_id, session_id, compact_at_ms,"
      " source_revision_id, target_revision_id, archived_message_count) VALUES (1, 'a', 1, 0, 1, 1),"
      " (1, 'b', 1, 0, 1, 1);"
      "DELETE FROM sess_snapshot_meta WHERE session_id = 'a';"));
  EXPECT_EQ(sqlite3_cli(path,
                        "SELECT session_id FROM sess_snapshot_detail;"
                        "SELECT session_id FROM sess_snapshot_compact_history;"),
            "b\nb\n");
}

}  // namespace
}  // namespace libdrov::session::store
