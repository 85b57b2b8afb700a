#include "base/sqlite/database.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/sqlite_cli.h"

namespace libdrov::base::sqlite {
namespace {

using libdrov::testing::sqlite3_query;

TEST(SqliteDatabase, OpensWithTheSettingsAndBindsNumberedParameters) {
  const auto path = std::filesystem::current_path() / "values.db";
  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE(db->execute("CREATE TABLE t (a INTEGER, b TEXT, c REAL, d TEXT NULL)"));

  auto insert = db->prepare("INSERT INTO t (d, c, b, a) VALUES (?4, ?3, ?2, ?1)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind(1, std::int64_t{-5}));
  ASSERT_TRUE(insert->bind(2, std::string_view("it's; DROP TABLE t")));
  ASSERT_TRUE(insert->bind(3, 0.5));
  ASSERT_TRUE(insert->bind(4, std::optional<std::string>{}));
  ASSERT_TRUE(insert->run());
  EXPECT_EQ(db->changes(), 1);

  auto select = db->prepare("SELECT a, b, c, d FROM t");
  ASSERT_TRUE(select);
  ASSERT_EQ(select->step(), Result<bool>(true));
  EXPECT_EQ(select->column_int64(0), -5);
  EXPECT_EQ(select->column_text(1), "it's; DROP TABLE t");
  EXPECT_EQ(select->column_double(2), 0.5);
  EXPECT_EQ(select->column_optional_text(3), std::nullopt);
  EXPECT_EQ(select->step(), Result<bool>(false));

  auto journal = db->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(journal && *journal->step());
  EXPECT_EQ(journal->column_text(0), "wal");
  auto keys = db->prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(keys && *keys->step());
  EXPECT_EQ(keys->column_int64(0), 1);
  auto sync = db->prepare("PRAGMA synchronous");
  ASSERT_TRUE(sync && *sync->step());
  EXPECT_EQ(sync->column_int64(0), 1);  // NORMAL
}

TEST(SqliteDatabase, FailedTransactionRollsBackAndReportsTheFirstFailure) {
  const auto path = std::filesystem::current_path() / "tx.db";
  auto db = Database::open(path);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute("CREATE TABLE t (k TEXT PRIMARY KEY)"));

  auto failed = with_transaction(*db, [&]() -> Result<void> {
    if (auto ok = db->execute("INSERT INTO t VALUES ('one')"); !ok) return ok;
    return db->execute("INSERT INTO t VALUES ('one')");
  });
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("UNIQUE"), std::string::npos) << failed.error().message;
  EXPECT_FALSE(db->in_transaction());

  auto committed = with_transaction(*db, [&] { return db->execute("INSERT INTO t VALUES ('two')"); });
  EXPECT_TRUE(committed);
  EXPECT_EQ(sqlite3_query(path, "SELECT k FROM t"), "two\n");
}

TEST(SqliteDatabase, OpenFailuresAreValues) {
  EXPECT_FALSE(Database::open(std::filesystem::current_path() / "missing" / "x.db"));
  EXPECT_FALSE(Database::open(std::filesystem::current_path() / "absent.db", {.create = false}));
  auto db = Database::open(std::filesystem::current_path() / "bad.db");
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->prepare("SELEC nothing"));
  EXPECT_FALSE(db->execute("CREATE TABLE"));
}

}  // namespace
}  // namespace libdrov::base::sqlite
