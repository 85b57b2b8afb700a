// The snapshot database shared with other processes: a writer in another process makes a save
// wait for the busy timeout (shortened to 200 ms here) and fail cleanly, and a process killed in
// the middle of saving never leaves a damaged file or loses a committed save.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sched.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "session/store/compaction_archive.h"
#include "session/store/revisions.h"
#include "session/store/snapshot_db.h"
#include "unit/session/store/store_test_support.h"

namespace libdrov::session::store {
namespace {

using llm::models::OpenAiMessage;
using testing::snapshot_of;
using testing::sqlite3_cli;

bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads exactly `size` bytes; false at end of file.
bool read_all(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

TEST(SnapshotConcurrency, AWriterInAnotherProcessMakesASaveWaitThenFailCleanly) {
  const auto path = std::filesystem::current_path() / "locked.db";
  const auto kept = testing::numbered_history(3);
  {
    auto db = open_snapshot_db({.path = path});
    ASSERT_TRUE(db);
    ASSERT_TRUE(store_snapshot_revision(*db, snapshot_of("s", kept)));
  }
  const std::string before =
      sqlite3_cli(path, "SELECT * FROM sess_snapshot_detail; SELECT * FROM sess_snapshot_meta;");

  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    auto db = base::sqlite::Database::open(path);
    char byte =
        db && db->execute("BEGIN IMMEDIATE") && db->execute("DELETE FROM sess_snapshot_detail") ? 'y' : 'n';
    (void)write_all(ready[1], &byte, 1);
    (void)read_all(release[0], &byte, 1);
    if (db) (void)db->execute("ROLLBACK");
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char byte = 0;
  ASSERT_TRUE(read_all(ready[0], &byte, 1));
  ASSERT_EQ(byte, 'y');

  auto db = open_snapshot_db({.path = path, .busy_timeout_ms = 200});
  ASSERT_TRUE(db) << db.error().chain();
  auto saved = store_snapshot_revision(*db, snapshot_of("s", testing::numbered_history(5)));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "database is locked");
  EXPECT_FALSE(db->in_transaction());

  ASSERT_TRUE(write_all(release[1], "x", 1));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(ready[0]);
  ::close(release[1]);

  EXPECT_EQ(sqlite3_cli(path, "SELECT * FROM sess_snapshot_detail; SELECT * FROM sess_snapshot_meta;"),
            before);
  auto loaded = load_snapshot_messages(*db, "s");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->messages, kept);
  EXPECT_TRUE(store_snapshot_revision(*db, snapshot_of("s", testing::numbered_history(5))));
}

// Save number i writes history(i): within a group of five saves the history grows by three
// messages (appends), a new group starts shorter with other texts (a rewrite), and every
// eleventh save is a compaction instead.
std::vector<OpenAiMessage> history(std::int32_t i) {
  std::vector<OpenAiMessage> out;
  const int count = 10 + (i % 5) * 3;
  for (int j = 0; j < count; ++j) {
    out.push_back(
        testing::msg(j % 2 == 0 ? llm::models::OpenAiRole::User : llm::models::OpenAiRole::Assistant,
                     "group " + std::to_string(i / 5) + " message " + std::to_string(j)));
  }
  return out;
}

[[noreturn]] void save_until_killed(const std::filesystem::path& path, std::int32_t first, int report) {
  auto db = get_snapshot_db({.path = path});
  if (!db) ::_exit(2);
  for (std::int32_t i = first; i < first + 100000; ++i) {
    const bool compact = i % 11 == 0;
    auto snapshot = snapshot_of("victim", history(i));
    const bool ok =
        compact ? archive_compacted_messages(*db, &snapshot, "victim", history(i), i, i / 2).has_value()
                : store_snapshot_revision(*db, snapshot).has_value();
    if (!ok || !write_all(report, &i, sizeof i)) ::_exit(3);
  }
  ::_exit(0);
}

TEST(SnapshotConcurrency, KilledSavesNeverDamageTheFileOrLoseACommit) {
  const auto path = std::filesystem::current_path() / "killed.db";
  {
    auto db = open_snapshot_db({.path = path});
    ASSERT_TRUE(db);
    ASSERT_TRUE(store_snapshot_revision(*db, snapshot_of("victim", history(0))));
  }
  std::mt19937 random(20261227);
  std::int32_t committed = 0;  // the last save known to have finished
  for (int run = 0; run < 50; ++run) {
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(reports[0]);
      save_until_killed(path, committed + 1, reports[1]);
    }
    ::close(reports[1]);
    // Let a random number of saves finish, then kill at a random point of the next ones.
    const int wait_for = std::uniform_int_distribution<int>(1, 12)(random);
    std::int32_t last = committed;
    for (int k = 0; k < wait_for; ++k) ASSERT_TRUE(read_all(reports[0], &last, sizeof last)) << "run " << run;
    for (int spin = std::uniform_int_distribution<int>(0, 3000)(random); spin > 0; --spin) ::sched_yield();
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "run " << run << " status " << status;
    while (read_all(reports[0], &last, sizeof last)) {
    }
    ::close(reports[0]);

    ASSERT_EQ(sqlite3_cli(path, "PRAGMA integrity_check;"), "ok\n") << "run " << run;
    auto db = get_snapshot_db({.path = path});
    ASSERT_TRUE(db);
    auto loaded = load_snapshot_messages(*db, "victim");
    ASSERT_TRUE(loaded && *loaded) << "run " << run;
    // Either the last reported save or the one after it, which may have committed unreported.
    const bool at_last = (*loaded)->messages == history(last);
    const bool at_next = (*loaded)->messages == history(last + 1);
    ASSERT_TRUE(at_last || at_next) << "run " << run << " last " << last;
    committed = at_next ? last + 1 : last;
    EXPECT_EQ(sqlite3_cli(path,
                          "SELECT compact_count = current_revision,"
                          " compact_count = (SELECT count(*) FROM sess_snapshot_compact_history),"
                          " message_count = (SELECT count(*) FROM sess_snapshot_detail d"
                          "   WHERE d.revision_id = current_revision AND d.archived_at_ms IS NULL)"
                          " FROM sess_snapshot_meta;"),
              "1|1|1\n")
        << "run " << run;
  }
  EXPECT_GT(committed, 50);
}

// A save reads before it writes. Had it begun deferred, another connection committing while it
// waited for the write lock would fail it at once ("database is locked", the busy timeout unused):
// its snapshot is older than the commit. The busy handler stands in for that writer finishing
// while the save waits.
TEST(SnapshotConcurrency, ASaveWaitsForAnotherWritersCommitAndThenSaves) {
  const auto path = std::filesystem::current_path() / "waiting.db";
  auto db = open_snapshot_db({.path = path});
  ASSERT_TRUE(db);
  ASSERT_TRUE(store_snapshot_revision(*db, snapshot_of("s", testing::numbered_history(1))));
  auto other = base::sqlite::Database::open(path);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->execute("BEGIN IMMEDIATE"));
  ASSERT_TRUE(other->execute(
      "INSERT INTO sess_snapshot_meta (session_id, created_at_ms, updated_at_ms, agent_mode, approval_mode)"
      " VALUES ('other', 1, 1, 'plan', 'agent')"));

  struct Writer {
    base::sqlite::Database* connection;
    int waits = 0;
  } writer{&*other};
  sqlite3_busy_handler(
      db->handle(),
      [](void* data, int) -> int {
        auto* w = static_cast<Writer*>(data);
        if (w->waits++ == 0) (void)w->connection->execute("COMMIT");
        return w->waits < 100 ? 1 : 0;
      },
      &writer);
  auto saved = store_snapshot_revision(*db, snapshot_of("s", testing::numbered_history(3)));
  ASSERT_TRUE(saved) << saved.error().chain();
  EXPECT_GE(writer.waits, 1);
  EXPECT_EQ(sqlite3_cli(path,
                        "SELECT session_id, message_count FROM sess_snapshot_meta ORDER BY session_id;"
                        "SELECT count(*) FROM sess_snapshot_detail;"),
            "other|0\ns|3\n3\n");
}

}  // namespace
}  // namespace libdrov::session::store
