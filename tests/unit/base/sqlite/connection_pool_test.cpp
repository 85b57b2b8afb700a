/*
 * Exercises the pool that keeps dropped SQLite connections for the next user of the same file, and
 * the checkpoints that move a pooled connection's commits from the WAL into the file. A test opens
 * a connection with pooled(), ends a scope to drop it, and then judges by idle_count(),
 * take_idle() and the files on disk whether it was kept or closed. Idle connections are looked up
 * by path and outlive the scope that used them, so the tests work on files of their own. The
 * checkpoint runner is shared as well, and is replaced only while a KeptCheckpointJobs lives.
 */
#include "base/sqlite/connection_pool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/sqlite_cli.h"

namespace libdrov::base::sqlite {
namespace {

using libdrov::testing::sqlite3_query;

// A pooled connection to a fresh file under the test's directory, with a table `t`.
Database pooled(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  auto db = Database::open(path);
  EXPECT_TRUE(db) << db.error().message;
  // IF NOT EXISTS lets a test call this several times for one file.
  EXPECT_TRUE(db->execute("CREATE TABLE IF NOT EXISTS t (v TEXT)"));
  // This only marks the connection: it enters the pool when its last owner drops it, so the mark
  // has to survive the move out of the Result below.
  pool_when_dropped(*db, path);
  return std::move(*db);
}

TEST(SqliteConnectionPool, ADroppedConnectionServesTheNextUserOfItsFile) {
  const auto path = std::filesystem::current_path() / "pool" / "reuse.db";
  sqlite3* first = nullptr;
  {
    Database db = pooled(path);
    // Kept only to compare addresses later: an equal handle means that the same SQLite connection
    // came back, not a new one to the same file.
    first = db.handle();
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES ('kept')"));
  }
  EXPECT_EQ(idle_count(path), 1U);

  auto again = take_idle(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->handle(), first);
  EXPECT_EQ(idle_count(path), 0U);
  EXPECT_FALSE(take_idle(path)) << "one connection serves one user at a time";
  {
    // The statement gets a scope of its own because a connection dropped with a statement still
    // out is closed, and the count after the reset would then be 0.
    auto read = again->prepare("SELECT v FROM t");
    ASSERT_TRUE(read && *read->step());
    EXPECT_EQ(read->column_text(0), "kept");
  }
  again.reset();
  EXPECT_EQ(idle_count(path), 1U) << "a taken connection comes back when dropped";

  // Another program sees what the pooled connection wrote while it stays open.
  EXPECT_EQ(sqlite3_query(path, "SELECT v FROM t;"), "kept\n");
  close_idle(path);
  EXPECT_EQ(idle_count(path), 0U);
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal")) << "the last close checkpoints the WAL";
}

TEST(SqliteConnectionPool, ConnectionsUnfitToShareAreClosed) {
  // A null function means that the case does nothing in that phase.
  struct Case {
    const char* name;
    // Runs while the connection is out (before it is dropped), or while it is idle.
    void (*while_out)(Database&, const std::filesystem::path&);
    void (*while_idle)(const std::filesystem::path&);
  };
  const Case cases[] = {
      {"dropped inside a transaction",
       [](Database& db, const std::filesystem::path&) {
         // The transaction is still open when the connection is dropped. Pooled like that, it
         // would hand its write lock and its uncommitted row to the next user.
         ASSERT_TRUE(db.execute("BEGIN IMMEDIATE"));
         ASSERT_TRUE(db.execute("INSERT INTO t VALUES ('never committed')"));
       },
       nullptr},
      {"marked to close", [](Database& db, const std::filesystem::path&) { close_when_dropped(db); },
       nullptr},
      {"file moved aside while out",
       [](Database&, const std::filesystem::path& path) {
         // The open connection follows the renamed file, so its writes would no longer reach
         // anything under the path it was pooled for.
         std::filesystem::rename(path, path.string() + ".aside");
       },
       nullptr},
      {"file replaced while idle", nullptr,
       [](const std::filesystem::path& path) {
         // Afterwards the path exists again but names another file, so looking only for its
         // existence would not tell that the idle connection belongs to the old one.
         std::filesystem::rename(path, path.string() + ".aside");
         auto fresh = Database::open(path);
         ASSERT_TRUE(fresh);
         ASSERT_TRUE(fresh->execute("CREATE TABLE other (x)"));
       }},
      {"file removed while idle", nullptr,
       [](const std::filesystem::path& path) {
         std::filesystem::remove(path);
         std::filesystem::remove(path.string() + "-wal");
         std::filesystem::remove(path.string() + "-shm");
       }},
  };
  int index = 0;
  for (const auto& c : cases) {
    // The index gives each case a directory of its own; the check after the loop counts on the
    // transaction case being the first, in unfit-0.
    const auto path =
        std::filesystem::current_path() / "pool" / ("unfit-" + std::to_string(index++)) / "x.db";
    {
      Database db = pooled(path);
      if (c.while_out) c.while_out(db, path);
    }
    if (c.while_idle) c.while_idle(path);
    // Asking for a connection comes before counting: the count then shows that a refused
    // connection was not left in the pool either.
    EXPECT_FALSE(take_idle(path)) << c.name;
    EXPECT_EQ(idle_count(path), 0U) << c.name;
  }
  // The rolled-back row never reached the file.
  const auto first = std::filesystem::current_path() / "pool" / "unfit-0" / "x.db";
  EXPECT_EQ(sqlite3_query(first, "SELECT count(*) FROM t;"), "0\n");
}

TEST(SqliteConnectionPool, KeptStatementsGoWithTheConnectionButOneLeftOutUnfitsIt) {
  const auto path = std::filesystem::current_path() / "pool" / "kept.db";
  constexpr std::string_view kInsert = "INSERT INTO t VALUES (?1)";
  // The statement is local to the lambda, so it goes back to its connection at the end of each
  // call.
  auto insert = [&](Database& db, std::string_view value) {
    auto statement = db.prepare(kInsert);
    ASSERT_TRUE(statement && statement->bind(1, value));
    ASSERT_TRUE(statement->run());
  };
  {
    Database db = pooled(path);
    insert(db, "first");
  }
  ASSERT_EQ(idle_count(path), 1U);
  // Declared outside the block so that the statement outlives the connection object it came from.
  std::optional<Statement> left_out;
  {
    auto again = take_idle(path);
    ASSERT_TRUE(again);
    // Given null, sqlite3_next_stmt returns the connection's first statement; given a statement,
    // the one after it. The null expected after `kept` below thus shows that the second insert
    // made no new statement.
    sqlite3_stmt* kept = sqlite3_next_stmt(again->handle(), nullptr);
    ASSERT_NE(kept, nullptr) << "the statement came back with the connection";
    insert(*again, "second");
    EXPECT_EQ(sqlite3_next_stmt(again->handle(), nullptr), kept) << "and served the same text";
    EXPECT_EQ(sqlite3_next_stmt(again->handle(), kept), nullptr);
    auto read = again->prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(read);
    left_out.emplace(std::move(*read));
  }
  EXPECT_EQ(idle_count(path), 0U) << "a connection with a statement out is closed, not pooled";
  left_out.reset();
  EXPECT_EQ(sqlite3_query(path, "SELECT v FROM t ORDER BY v;"), "first\nsecond\n");
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal")) << "the connection closed with its statement";
}

TEST(SqliteConnectionPool, KeepsAFewIdleConnectionsPerFile) {
  const auto path = std::filesystem::current_path() / "pool" / "many.db";
  {
    std::vector<Database> open;
    // All the connections are open at once, so when the vector ends the pool is offered two more
    // than it keeps for a file.
    for (std::size_t i = 0; i < kMaxIdlePerFile + 2; ++i) open.push_back(pooled(path));
  }
  EXPECT_EQ(idle_count(path), kMaxIdlePerFile);
  close_idle(path);
}

// Commits `rows` rows of a little under a page each in one transaction: about as many WAL pages.
void commit_pages(Database& db, int rows) {
  // The recursive query counts from 1 to `rows`, and for rows = 1 it ends at its first row. As a
  // single statement it commits once, so the WAL grows past a mark within one commit.
  ASSERT_TRUE(db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                         std::to_string(rows) + ") INSERT INTO t SELECT randomblob(3900) FROM n"));
}

// Has to match the blob size in commit_pages(). Rows times this is a lower bound for the file's
// size once the WAL was copied into it.
constexpr std::uintmax_t kRowBytes = 3900;

// Keeps the checkpoint jobs started while it lives, for the test to run.
class KeptCheckpointJobs {
 public:
  KeptCheckpointJobs() {
    // The runner captures `this`, so the object must stay in place until its destructor puts the
    // earlier runner back.
    previous_ = set_checkpoint_runner(
        [this](std::move_only_function<void()> job) { jobs_.push_back(std::move(job)); });
  }
  ~KeptCheckpointJobs() { set_checkpoint_runner(std::move(previous_)); }
  std::size_t size() const { return jobs_.size(); }
  void run() {
    // The jobs run on the caller's thread, so their checkpoints are over when run() returns.
    for (auto& job : jobs_) job();
    jobs_.clear();
  }

 private:
  std::vector<std::move_only_function<void()>> jobs_;
  CheckpointRunner previous_;
};

TEST(SqliteConnectionPool, APooledCommitLeavesTheCheckpointToAJobUntilTheWalIsFarPastTheMark) {
  struct Case {
    const char* name;
    bool pooled;
    int rows;
    bool checkpointed_by_the_commit;
  };
  const Case cases[] = {
      {"pooled, below the mark", true, kCheckpointPages / 2, false},
      {"pooled, past the mark", true, kCheckpointPages + 500, false},
      {"pooled, past the inline bound", true, kInlineCheckpointPages + 300, true},
      {"not pooled, past the mark", false, kCheckpointPages + 500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = std::filesystem::current_path() / "checkpoint" / (std::string(c.name) + ".db");
    // Declared before `db` and so destroyed after it: the drop of the connection still meets this
    // runner.
    KeptCheckpointJobs jobs;
    Database db = pooled(path);
    // Takes back the mark set by pooled(), after which the commit is expected to checkpoint by
    // itself at the lower mark already.
    if (!c.pooled) close_when_dropped(db);
    commit_pages(db, c.rows);
    // Only a checkpoint writes the file itself; the commit wrote the WAL.
    const std::uintmax_t written = c.rows * kRowBytes;
    if (c.checkpointed_by_the_commit) {
      EXPECT_GE(std::filesystem::file_size(path), written);
      EXPECT_EQ(jobs.size(), 0U);
      continue;
    }
    EXPECT_LT(std::filesystem::file_size(path), 64U * 1024) << "the commit itself checkpointed";
    const bool past_the_mark = c.rows >= kCheckpointPages;
    ASSERT_EQ(jobs.size(), past_the_mark ? 1U : 0U);
    // The job checkpoints through a connection of its own while the holder keeps its one.
    jobs.run();
    if (past_the_mark) {
      EXPECT_GE(std::filesystem::file_size(path), written);
    }
    // One more row adds about one page to a WAL begun anew. Appended behind the old pages it would
    // be past the mark again and start a second job.
    commit_pages(db, 1);
    EXPECT_EQ(jobs.size(), 0U) << "a checkpointed WAL starts again from its beginning";
  }
}

TEST(SqliteConnectionPool, TheBlockingPoolCheckpointsTheWalOfAHeldConnection) {
  const auto path = std::filesystem::current_path() / "checkpoint" / "held.db";
  const int rows = kCheckpointPages + 500;
  Database db = pooled(path);
  commit_pages(db, rows);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The job runs beside the test, hence the polling with a time limit. `db` stays open meanwhile,
  // so it cannot be a last close that moves the pages into the file.
  while (std::filesystem::file_size(path) < rows * kRowBytes && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(std::filesystem::file_size(path), rows * kRowBytes) << "no job checkpointed the WAL";
  EXPECT_EQ(sqlite3_query(path, "SELECT count(*) FROM t;"), std::to_string(rows) + "\n");
}

}  // namespace
}  // namespace libdrov::base::sqlite
