#include "base/sqlite/connection_pool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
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
  EXPECT_TRUE(db->execute("CREATE TABLE IF NOT EXISTS t (v TEXT)"));
  pool_when_dropped(*db, path);
  return std::move(*db);
}

TEST(SqliteConnectionPool, ADroppedConnectionServesTheNextUserOfItsFile) {
  const auto path = std::filesystem::current_path() / "pool" / "reuse.db";
  sqlite3* first = nullptr;
  {
    Database db = pooled(path);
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
  struct Case {
    const char* name;
    // Runs while the connection is out (before it is dropped), or while it is idle.
    void (*while_out)(Database&, const std::filesystem::path&);
    void (*while_idle)(const std::filesystem::path&);
  };
  const Case cases[] = {
      {"dropped inside a transaction",
       [](Database& db, const std::filesystem::path&) {
         ASSERT_TRUE(db.execute("BEGIN IMMEDIATE"));
         ASSERT_TRUE(db.execute("INSERT INTO t VALUES ('never committed')"));
       },
       nullptr},
      {"marked to close", [](Database& db, const std::filesystem::path&) { close_when_dropped(db); },
       nullptr},
      {"file moved aside while out",
       [](Database&, const std::filesystem::path& path) {
         std::filesystem::rename(path, path.string() + ".aside");
       },
       nullptr},
      {"file replaced while idle", nullptr,
       [](const std::filesystem::path& path) {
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
    const auto path =
        std::filesystem::current_path() / "pool" / ("unfit-" + std::to_string(index++)) / "x.db";
    {
      Database db = pooled(path);
      if (c.while_out) c.while_out(db, path);
    }
    if (c.while_idle) c.while_idle(path);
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
  std::optional<Statement> left_out;
  {
    auto again = take_idle(path);
    ASSERT_TRUE(again);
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
    for (std::size_t i = 0; i < kMaxIdlePerFile + 2; ++i) open.push_back(pooled(path));
  }
  EXPECT_EQ(idle_count(path), kMaxIdlePerFile);
  close_idle(path);
}

}  // namespace
}  // namespace libdrov::base::sqlite
