#include "session/store/snapshot_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "base/sqlite/connection_pool.h"
#include "session/store/revisions.h"

#include "support/as_nobody.h"
#include "unit/session/store/store_test_support.h"

namespace libdrov::session::store {
namespace {

using libdrov::testing::file_bytes;
using testing::sqlite3_cli;

// Leaves out SQLite's internal objects, such as automatic indexes and the AUTOINCREMENT sequence
// table, and sorts the rest so the whole schema can be compared as one string.
constexpr const char* kSchemaObjects =
    "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name;";

TEST(SnapshotDb, OpeningCreatesTheDirectoryTablesAndIndexes) {
  // Two directory levels are missing, so the opener has to create the whole chain and not just the
  // last one.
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
  // WAL mode is recorded in the database file, so a separate process sees it too; a setting held
  // by one connection would not show here.
  EXPECT_EQ(sqlite3_cli(path, "PRAGMA journal_mode;"), "wal\n");
}

TEST(SnapshotDb, DefaultLocationIsTheDataDirectory) {
  const auto location = default_snapshot_db_location();
  EXPECT_EQ(location.path.filename(), "session_snapshot.db");
  EXPECT_EQ(location.path.parent_path().filename(), "data");
  EXPECT_EQ(location.busy_timeout_ms, 5000);
  // Called without arguments, the lenient opener must create its file at the default location.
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
  // The old meta table has 14 columns, numbered 0 to 13, and the old detail table has 10, numbered
  // 0 to 9. SQLite appends added columns, so these limits select just the new ones.
  const std::string columns =
      "SELECT cid, name, type, \"notnull\", dflt_value FROM pragma_table_info('sess_snapshot_meta') WHERE "
      "cid >= 14;"
      "SELECT cid, name, type, \"notnull\", dflt_value FROM pragma_table_info('sess_snapshot_detail') WHERE "
      "cid >= 10;";
  // The fields are position, name, type, not-null flag and default. The two NOT NULL columns carry
  // default 0 because SQLite refuses to add a NOT NULL column without a non-null default.
  const std::string expected =
      "14|provider_id|TEXT|0|\n"
      "15|model_id|TEXT|0|\n"
      "16|model_name|TEXT|0|\n"
      "17|current_revision|INTEGER|1|0\n"
      "18|current_revision_fingerprint|TEXT|0|\n"
      "10|revision_id|INTEGER|1|0\n";
  // The second pass opens a file that is already upgraded. Adding a column twice is an SQL error,
  // so the opener must notice that nothing is missing.
  for (int open = 0; open < 2; ++open) {
    auto db = open_snapshot_db({.path = path});
    ASSERT_TRUE(db) << db.error().chain();
    EXPECT_EQ(sqlite3_cli(path, columns), expected) << "open " << open;
  }
  // Rows written before the upgrade keep their data and read the default 0 in the new revision
  // columns, which makes them revision 0.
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
  // Table, column and type names cannot be bound as SQL parameters and have to be part of the
  // statement text. One argument is bad in each case, so each of the three is shown to be checked
  // on its own; the last case covers an empty name.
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
    // The journal mode stays with the file, so the next opener really has to switch to WAL; on a
    // file already in WAL mode there would be nothing to refuse.
    ASSERT_TRUE(created->execute("PRAGMA journal_mode = DELETE"));
  }
  auto holder = base::sqlite::Database::open(path, {.create = false, .configure = false});
  ASSERT_TRUE(holder);
  // IMMEDIATE takes the write lock at once. A plain BEGIN would take no lock until the first
  // statement that needs one, and the switch to WAL would not be blocked.
  ASSERT_TRUE(holder->execute("BEGIN IMMEDIATE"));

  auto strict = open_snapshot_db({.path = path, .busy_timeout_ms = 0});
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message, "failed to set WAL journal mode");
  // The message names the step, and the underlying database error must stay attached as its cause.
  ASSERT_NE(strict.error().cause, nullptr);

  auto lenient = get_snapshot_db({.path = path, .busy_timeout_ms = 0});
  ASSERT_TRUE(lenient) << lenient.error().chain();
  // Foreign key enforcement belongs to each connection and is normally off in SQLite. Reading 1
  // shows that the lenient opener still applied this setting despite the refused switch to WAL.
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
  // In the first case the parent chain runs through a regular file, so creating the directory
  // fails before SQLite is involved. In the second the parent exists, but the path is itself a
  // directory, so the open fails.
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
  // The delete runs on this connection because cascades need foreign keys enabled on the
  // connection that deletes. Both sessions use batch id 1, so the inserts also show that batch ids
  // may repeat between sessions.
  ASSERT_TRUE(db->execute(
      "INSERT INTO sess_snapshot_meta (session_id, created_at_ms, updated_at_ms, agent_mode, approval_mode)"
      " VALUES ('a', 1, 1, 'plan', 'agent'), ('b', 1, 1, 'plan', 'agent');"
      "INSERT INTO sess_snapshot_detail (session_id, message_seq, role, created_at_ms)"
      " VALUES ('a', 0, 'user', 1), ('b', 0, 'user', 1);"
      "INSERT INTO sess_snapshot_compact_history (compact_batch_id, session_id, compact_at_ms,"
      " source_revision_id, target_revision_id, archived_message_count) VALUES (1, 'a', 1, 0, 1, 1),"
      " (1, 'b', 1, 0, 1, 1);"
      "DELETE FROM sess_snapshot_meta WHERE session_id = 'a';"));
  // One row of "b" from each table: the cascade reached both child tables and stopped at the
  // deleted session.
  EXPECT_EQ(sqlite3_cli(path,
                        "SELECT session_id FROM sess_snapshot_detail;"
                        "SELECT session_id FROM sess_snapshot_compact_history;"),
            "b\nb\n");
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // the caller opens the file. Binary mode keeps them exact.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The files in `dir` whose names start with `prefix`.
std::vector<std::filesystem::path> files_starting(const std::filesystem::path& dir,
                                                  const std::string& prefix) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(prefix)) out.push_back(entry.path());
  }
  // Sorting puts a moved database before its side files, since a name comes before the same name
  // with a suffix, and "-shm" before "-wal". The damage test relies on this order when it indexes
  // the list.
  std::ranges::sort(out);
  return out;
}

// A database with one session long enough to fill pages beyond the first; its bytes and the page
// that holds the root of the detail table.
struct HealthyDb {
  std::string bytes;
  // SQLite numbers pages from 1, so page p starts at byte (p - 1) * page_size.
  std::int64_t detail_root_page = 0;
  std::int64_t page_size = 0;
};

HealthyDb healthy_db() {
  const auto path = std::filesystem::current_path() / "healthy" / "session_snapshot.db";
  {
    // The checks in this function are EXPECT because ASSERT can only be used in functions
    // returning void. The block ends the use of the handle, so that the connection is idle when
    // close_idle runs.
    auto db = open_snapshot_db({.path = path});
    EXPECT_TRUE(db);
    std::vector<llm::models::OpenAiMessage> history;
    // 200 messages of 300 characters make 60,000 bytes of content, which pushes the detail table
    // well beyond the first page.
    for (int i = 0; i < 200; ++i) history.push_back(testing::user(std::string(300, 'a' + i % 26)));
    EXPECT_TRUE(store_snapshot_revision(*db, testing::snapshot_of("kept", history)));
  }
  // Closing the idle connection, the file's last, checkpoints the WAL: the file then holds it all.
  base::sqlite::close_idle(path);
  HealthyDb out;
  out.bytes = file_bytes(path);
  // The command line output ends in a newline, which stoll ignores after the digits.
  out.detail_root_page = std::stoll(
      sqlite3_cli(path, "SELECT rootpage FROM sqlite_master WHERE name = 'sess_snapshot_detail';"));
  out.page_size = std::stoll(sqlite3_cli(path, "PRAGMA page_size;"));
  return out;
}

// Every damaged file is moved aside unchanged (with its side files) and a fresh database takes its
// place; a path that cannot be opened at all is left alone and the failure names it and its cause.
TEST(SnapshotDb, DamagedFilesAreMovedAsideAndUnopenableOnesNamed) {
  const HealthyDb healthy = healthy_db();
  // Page 1 holds the file header and the schema. The damage below is meant to leave those intact,
  // so the table's root must lie on a later page.
  ASSERT_GT(healthy.detail_root_page, 1);
  std::string zeroed = healthy.bytes;
  // Blanks the table's root page only. For root page 5 and 4096-byte pages that is bytes 16384 to
  // 20479. The header stays valid, so the damage shows only when that page is read.
  std::fill_n(zeroed.begin() + (healthy.detail_root_page - 1) * healthy.page_size, healthy.page_size, '\0');
  // The SQLite header is the first 100 bytes; everything after it stays healthy.
  const std::string garbage = std::string(100, 'X') + healthy.bytes.substr(100);
  struct Case {
    const char* name;
    std::string main;  // the bytes of the damaged file
    std::string side;  // bytes of a "-wal" and a "-shm" beside it, none when empty
    bool recovered;
  };
  // The extra 100 bytes keep the truncation off a page boundary: with 4096-byte pages, half the
  // file ends on a boundary or in the middle of a page, so the cut falls 100 or 2148 bytes into
  // one. The last two cases are not damage but paths that cannot be opened, and must not be
  // treated as corrupt.
  const Case cases[] = {
      {"garbage header", garbage, "", true},
      {"truncated in a page", healthy.bytes.substr(0, healthy.bytes.size() / 2 + 100), "", true},
      {"zeroed table page", zeroed, "", true},
      {"not a database", "just some text, not a database at all\n", "", true},
      {"garbage header with side files", garbage, "side file bytes", true},
      {"a directory in its place", "", "", false},
      {"unreadable file", healthy.bytes, "", false},
  };
  // Root ignores file permission bits, so the unreadable case needs a child process with fewer
  // rights when the tests run as root.
  const bool root = ::geteuid() == 0;
  int index = 0;
  for (const auto& c : cases) {
    for (const bool strict : {true, false}) {
      // Each opener gets a directory of its own, because the first successful open replaces the
      // damaged file and would leave the second nothing to recover.
      const auto dir = std::filesystem::current_path() / "damaged" / std::to_string(index++);
      const auto path = dir / "session_snapshot.db";
      std::filesystem::create_directories(dir);
      const std::string unreadable = "unreadable file";
      const bool is_directory = std::string(c.name) == "a directory in its place";
      if (is_directory) {
        // The entry inside shows later that the directory was neither moved nor emptied.
        std::filesystem::create_directories(path / "inside");
      } else {
        write_bytes(path, c.main);
      }
      if (!c.side.empty()) {
        write_bytes(dir / "session_snapshot.db-wal", c.side);
        write_bytes(dir / "session_snapshot.db-shm", c.side);
      }
      auto open = [&] { return strict ? open_snapshot_db({.path = path}) : get_snapshot_db({.path = path}); };
      const std::string label = std::string(c.name) + (strict ? " (strict)" : " (lenient)");

      if (!c.recovered) {
        std::string failure;
        // `unreadable` is a std::string so that this compares text; two character pointers would
        // be compared by address.
        if (c.name == unreadable) {
          std::filesystem::permissions(path, std::filesystem::perms::none);
          if (root) {
            // The child as nobody must reach the file through the test's own directories.
            for (auto d = dir; d != d.parent_path() && d.string().size() > 4; d = d.parent_path()) {
              std::filesystem::permissions(d, std::filesystem::perms::others_exec,
                                           std::filesystem::perm_options::add);
            }
            // The child hands its outcome back as text, so the comparison below is the same
            // whether the open ran in the child or in this process.
            failure = libdrov::test::run_as_nobody([&] {
              auto db = open();
              return db ? std::string("opened") : db.error().chain();
            });
          }
        }
        // Still empty means no child ran: either this is the directory case, or the test is not
        // root and the permission bits already apply to it.
        if (failure.empty()) {
          auto db = open();
          failure = db ? std::string("opened") : db.error().chain();
        }
        EXPECT_EQ(failure, "failed to open session snapshot database: " + path.string() +
                               ": unable to open database file")
            << label;
        // A failure to open proves nothing about the contents, so no file may be moved aside.
        EXPECT_TRUE(files_starting(dir, "session_snapshot.db.corrupt-").empty()) << label;
        if (is_directory) {
          EXPECT_TRUE(std::filesystem::is_directory(path / "inside")) << label;
        } else {
          // Read permission has to come back before the bytes can be compared with the original.
          std::filesystem::permissions(
              path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
          EXPECT_EQ(file_bytes(path), c.main) << label;
        }
        continue;
      }

      auto db = open();
      ASSERT_TRUE(db) << label << ": " << db.error().chain();
      // Opening a damaged file in WAL mode may have created empty side files; they move with it.
      const auto moved = files_starting(dir, "session_snapshot.db.corrupt-");
      ASSERT_FALSE(moved.empty()) << label;
      // The sorted list starts with the database itself, whose name ends right after the digits.
      EXPECT_TRUE(std::regex_match(moved[0].filename().string(),
                                   std::regex(R"(session_snapshot\.db\.corrupt-\d{13})")))
          << label << ": " << moved[0];
      EXPECT_EQ(file_bytes(moved[0]), c.main) << label;
      // Whatever follows the main file's name must be a side file suffix, so the side files can be
      // matched to the database they belong to.
      for (std::size_t i = 1; i < moved.size(); ++i) {
        const std::string suffix = moved[i].string().substr(moved[0].string().size());
        EXPECT_TRUE(suffix == "-shm" || suffix == "-wal") << label << ": " << moved[i];
      }
      if (!c.side.empty()) {
        // Database, "-shm" and "-wal" in sorted order, so index 2 is the write-ahead log, which
        // must have kept its bytes.
        ASSERT_EQ(moved.size(), 3u) << label;
        EXPECT_EQ(file_bytes(moved[2]), c.side) << label;
      }
      // The fresh database takes new sessions.
      ASSERT_TRUE(store_snapshot_revision(*db, testing::snapshot_of("new", testing::numbered_history(2))))
          << label;
      // The file at the original path passes SQLite's own check and lists just the new session, so
      // nothing from the damaged file was carried over.
      EXPECT_EQ(
          sqlite3_cli(path, "PRAGMA quick_check; SELECT session_id, message_count FROM sess_snapshot_meta;"),
          "ok\nnew|2\n")
          << label;
    }
  }
}

}  // namespace
}  // namespace libdrov::session::store
