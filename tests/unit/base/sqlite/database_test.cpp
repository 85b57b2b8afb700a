/*
 * Checks the SQLite wrapper on real files: opening, binding and reading values, transactions, the
 * reuse of prepared statements, and closing. A dropped Statement stays with its connection and
 * serves the next prepare of the same text, which the tests observe by counting SQLite's own
 * statements with statements_on(). Many results are read back through sqlite3_query() or a second
 * connection, so that the check covers what reached the file and not just what the first
 * connection believes. The files lie under the current directory and with_three_rows() expects a
 * new one, so a file name must not be used twice without removing the file.
 */
#include "base/sqlite/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/sqlite/typed_column.h"
#include "support/sqlite_cli.h"

namespace libdrov::base::sqlite {
namespace {

using libdrov::testing::file_bytes;
using libdrov::testing::sqlite3_query;

// The statements that exist on the connection: out, or kept for the next prepare.
std::size_t statements_on(const Database& db) {
  std::size_t count = 0;
  // SQLite itself lists the statements of a connection: null asks for the first, and a null answer
  // ends the walk.
  for (sqlite3_stmt* at = sqlite3_next_stmt(db.handle(), nullptr); at != nullptr;
       at = sqlite3_next_stmt(db.handle(), at)) {
    ++count;
  }
  return count;
}

// A database at `name` in the test's directory with a table t holding the values 1, 2 and 3.
Database with_three_rows(const std::string& name) {
  auto db = Database::open(std::filesystem::current_path() / name);
  EXPECT_TRUE(db) << db.error().message;
  // UNIQUE makes a second 1, 2 or 3 fail, which the test of the failed step relies on. The plain
  // CREATE TABLE fails if the file already has the table.
  EXPECT_TRUE(db->execute("CREATE TABLE t (v INTEGER UNIQUE); INSERT INTO t VALUES (1), (2), (3)"));
  return std::move(*db);
}

// A statement for `sql` that the test drops when it chooses to (a Result's reset() is the
// statement's own).
std::optional<Statement> held(Database& db, std::string_view sql) {
  auto prepared = db.prepare(sql);
  EXPECT_TRUE(prepared) << prepared.error().message;
  // The empty optional lets the caller stop at its own ASSERT instead of using a statement that
  // does not exist.
  if (!prepared) return std::nullopt;
  return std::move(*prepared);
}

// Steps once and reads the first column of the row it reaches, so repeated calls walk through the
// rows: 1, then 2, then 3 for an ordered read of with_three_rows(). Running out of rows fails the
// test.
std::int64_t first_value(Statement& statement) {
  auto row = statement.step();
  EXPECT_TRUE(row && *row);
  return statement.column_int64(0);
}

TEST(SqliteDatabase, OpensWithTheSettingsAndBindsNumberedParameters) {
  const auto path = std::filesystem::current_path() / "values.db";
  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE(db->execute("CREATE TABLE t (a INTEGER, b TEXT, c REAL, d TEXT NULL)"));

  // The parameters stand in reverse order to tell numbers from positions: if bind(1, ...) meant
  // the first one in the text, -5 would land in d instead of a.
  auto insert = db->prepare("INSERT INTO t (d, c, b, a) VALUES (?4, ?3, ?2, ?1)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind(1, std::int64_t{-5}));
  // A bound value is data and not SQL; put into the statement's text, this quote would end the
  // literal.
  ASSERT_TRUE(insert->bind(2, std::string_view("it's; DROP TABLE t")));
  ASSERT_TRUE(insert->bind(3, 0.5));
  // An empty optional is stored as NULL and comes back below as std::nullopt, not as an empty
  // text.
  ASSERT_TRUE(insert->bind(4, std::optional<std::string>{}));
  ASSERT_TRUE(insert->run());
  EXPECT_EQ(db->changes(), 1);

  auto select = db->prepare("SELECT a, b, c, d FROM t");
  ASSERT_TRUE(select);
  // step() gives true for a row, false after the last one, or an error. Comparing with a whole
  // Result<bool> tells the three apart, while a bare truth test of the Result would also accept
  // false.
  ASSERT_EQ(select->step(), Result<bool>(true));
  EXPECT_EQ(select->column_int64(0), -5);
  EXPECT_EQ(select->column_text(1), "it's; DROP TABLE t");
  EXPECT_EQ(select->column_double(2), 0.5);
  EXPECT_EQ(select->column_optional_text(3), std::nullopt);
  EXPECT_EQ(select->step(), Result<bool>(false));

  auto journal = db->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(journal && *journal->step());
  EXPECT_EQ(journal->column_text(0), "wal");
  // Foreign key checks and the synchronous level belong to the connection and not to the file, so
  // they have to be asked for through `db` itself.
  auto keys = db->prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(keys && *keys->step());
  EXPECT_EQ(keys->column_int64(0), 1);
  auto sync = db->prepare("PRAGMA synchronous");
  ASSERT_TRUE(sync && *sync->step());
  EXPECT_EQ(sync->column_int64(0), 1);  // NORMAL
}

// An empty view may carry no address at all; SQLite takes a null address for NULL, so an empty
// text or blob must reach the file as an empty value whatever view it came in.
TEST(SqliteDatabase, AnEmptyTextOrBlobIsStoredAsOneNotAsNull) {
  const auto path = std::filesystem::current_path() / "empty.db";
  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE(db->execute("CREATE TABLE t (name TEXT, b, c)"));
  const std::string empty;
  // All three views have length 0, but the default one has a null data pointer while the other two
  // point at real characters. `empty` must outlive the list, which only refers to it.
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"default view", std::string_view()},
      {"view of an empty string", std::string_view(empty)},
      {"empty literal", std::string_view("")},
  };
  for (const auto& [name, value] : cases) {
    auto insert = db->prepare("INSERT INTO t VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->bind(1, std::string_view(name)));
    ASSERT_TRUE(insert->bind(2, value));
    ASSERT_TRUE(insert->bind_blob(3, value));
    ASSERT_TRUE(insert->run());
  }
  // typeof and length together tell an empty value from NULL: a NULL would show the type null and
  // no length instead of 0.
  EXPECT_EQ(
      sqlite3_query(path, "SELECT name, typeof(b), length(b), typeof(c), length(c) FROM t ORDER BY rowid"),
      "default view|text|0|blob|0\n"
      "view of an empty string|text|0|blob|0\n"
      "empty literal|text|0|blob|0\n");
  auto select = db->prepare("SELECT b FROM t");
  ASSERT_TRUE(select);
  auto texts = select->collect([](const Statement& row) { return read_text(row, 0); });
  ASSERT_TRUE(texts) << texts.error().message;
  EXPECT_EQ(*texts, (std::vector<std::string>{"", "", ""}));
}

TEST(SqliteDatabase, FailedTransactionRollsBackAndReportsTheFirstFailure) {
  const auto path = std::filesystem::current_path() / "tx.db";
  auto db = Database::open(path);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute("CREATE TABLE t (k TEXT PRIMARY KEY)"));

  // The first insert works and the second breaks the primary key. The error returned by the
  // callback makes with_transaction() roll back, which undoes the first insert too, so that only
  // 'two' is found at the end.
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
  // SQLite creates a missing file but not a missing directory, so this open fails although it may
  // create. The next one fails because it may not create and there is no file.
  EXPECT_FALSE(Database::open(std::filesystem::current_path() / "missing" / "x.db"));
  EXPECT_FALSE(Database::open(std::filesystem::current_path() / "absent.db", {.create = false}));
  auto db = Database::open(std::filesystem::current_path() / "bad.db");
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->prepare("SELEC nothing"));
  EXPECT_FALSE(db->execute("CREATE TABLE"));
}

TEST(SqliteDatabase, AStatementPreparedAgainHasFreshBindingsAndCursor) {
  Database db = with_three_rows("again.db");
  constexpr std::string_view kFrom = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";
  {
    // Dropped after one row of three and with ?1 bound, the statement carries both things that
    // must not reach its next user: a cursor in the middle and an old value.
    auto half_read = db.prepare(kFrom);
    ASSERT_TRUE(half_read && half_read->bind(1, std::int64_t{1}));
    EXPECT_EQ(first_value(*half_read), 1);
  }
  EXPECT_EQ(statements_on(db), 1U) << "the statement is kept";
  {
    auto again = db.prepare(kFrom);
    ASSERT_TRUE(again);
    EXPECT_EQ(statements_on(db), 1U) << "the kept statement serves the same text";
    EXPECT_EQ(again->step(), Result<bool>(false)) << "?1 is NULL again, so no row matches";
    // SQLite refuses to bind to a statement that was stepped and not reset since, even if the step
    // found no row.
    again->reset();
    ASSERT_TRUE(again->bind(1, std::int64_t{1}));
    EXPECT_EQ(first_value(*again), 1) << "the cursor starts at the first row";
  }
  // The half-read statement ended its read: a checkpoint that must see no reader goes through.
  auto other = Database::open(std::filesystem::current_path() / "again.db");
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->execute("INSERT INTO t VALUES (4)"));
  auto checkpoint = db.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_TRUE(checkpoint && *checkpoint->step());
  EXPECT_EQ(checkpoint->column_int64(0), 0) << "the checkpoint was not blocked";
}

TEST(SqliteDatabase, TwoLiveStatementsOfOneTextAreIndependent) {
  Database db = with_three_rows("two.db");
  constexpr std::string_view kFrom = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";
  // The first round has to make both statements; the second finds them kept, and the count staying
  // at 2 shows that neither was made anew.
  for (int round = 0; round < 2; ++round) {
    auto outer = db.prepare(kFrom);
    auto inner = db.prepare(kFrom);
    ASSERT_TRUE(outer && inner);
    ASSERT_TRUE(outer->bind(1, std::int64_t{1}));
    ASSERT_TRUE(inner->bind(1, std::int64_t{3}));
    // The reads are interleaved on purpose: outer goes through 1, 2 and 3 while inner, bound to 3,
    // gives one row and ends. With a shared cursor or binding, one would disturb the other.
    EXPECT_EQ(first_value(*outer), 1);
    EXPECT_EQ(first_value(*inner), 3);
    EXPECT_EQ(first_value(*outer), 2);
    EXPECT_EQ(inner->step(), Result<bool>(false));
    EXPECT_EQ(first_value(*outer), 3);
    EXPECT_EQ(statements_on(db), 2U) << "round " << round << ": both are kept and both serve again";
  }
}

TEST(SqliteDatabase, AStatementWorksAgainAfterAFailedStep) {
  Database db = with_three_rows("failed.db");
  constexpr std::string_view kInsert = "INSERT INTO t VALUES (?1)";
  {
    auto insert = db.prepare(kInsert);
    // The value 2 is in the table already, so the insert breaks the UNIQUE rule when it runs, not
    // when it is bound.
    ASSERT_TRUE(insert && insert->bind(1, std::int64_t{2}));
    auto failed = insert->run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "UNIQUE constraint failed: t.v");
    // This is SQLite's primary code. The extended code for a UNIQUE failure is another number, so
    // the check also settles which of the two last_error_code() gives.
    EXPECT_EQ(db.last_error_code(), SQLITE_CONSTRAINT);
  }
  // This is the text of the failed statement again; neither its error nor its bound 2 may show in
  // the new use.
  auto insert = db.prepare(kInsert);
  ASSERT_TRUE(insert && insert->bind(1, std::int64_t{7}));
  ASSERT_TRUE(insert->run());
  EXPECT_EQ(sqlite3_query(std::filesystem::current_path() / "failed.db", "SELECT max(v) FROM t"), "7\n");
}

TEST(SqliteDatabase, TransactionStatementsFailWithSQLitesTexts) {
  Database db = with_three_rows("texts.db");
  ASSERT_TRUE(
      db.execute("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                 "CREATE TABLE child (p REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED)"));
  // The second round begins, commits and rolls back on a connection where these have failed
  // before, and must get the very same messages.
  for (int round = 0; round < 2; ++round) {
    // The deferred key is checked by COMMIT, which fails and leaves the transaction to ROLLBACK.
    auto committed = with_transaction(db, [&] { return db.execute("INSERT INTO child VALUES (5)"); });
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().message, "FOREIGN KEY constraint failed");
    EXPECT_FALSE(db.in_transaction());

    // The inner BEGIN fails because the outer transaction is open. Its error becomes the result of
    // the outer callback, so the outer transaction is rolled back as well.
    auto nested = with_transaction(db, [&] {
      return with_transaction(
          db, [] { return Result<void>(); }, TransactionKind::Immediate);
    });
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().message, "cannot start a transaction within a transaction");
    EXPECT_FALSE(db.in_transaction());
  }
  // With the parent row present the COMMIT passes. The single 5 read back also shows that the
  // failed rounds left no child row, for each of them had inserted a 5.
  auto fixed = with_transaction(
      db, [&] { return db.execute("INSERT INTO parent VALUES (5); INSERT INTO child VALUES (5)"); });
  ASSERT_TRUE(fixed) << fixed.error().message;
  EXPECT_EQ(sqlite3_query(std::filesystem::current_path() / "texts.db", "SELECT p FROM child"), "5\n");
}

TEST(SqliteDatabase, AStatementKeepsWorkingWhileItsDatabaseMoves) {
  Database db = with_three_rows("moved.db");
  auto read = held(db, "SELECT v FROM t ORDER BY v");
  ASSERT_TRUE(read);
  EXPECT_EQ(first_value(*read), 1);
  // The Database changes its address twice while `read` stands on its first row. The statement
  // must go on to row 2 and, when dropped, still find the way back to its connection, as the count
  // of 1 at the end shows.
  Database moved = std::move(db);
  std::vector<Database> list;
  list.push_back(std::move(moved));
  EXPECT_EQ(first_value(*read), 2);
  read.reset();
  auto again = list.front().prepare("SELECT v FROM t ORDER BY v");
  ASSERT_TRUE(again);
  EXPECT_EQ(first_value(*again), 1);
  EXPECT_EQ(statements_on(list.front()), 1U);
}

TEST(SqliteDatabase, KeptStatementsAreBoundedAndEvictionSparesLiveOnes) {
  Database db = with_three_rows("bound.db");
  auto live = held(db, "SELECT v FROM t ORDER BY v");
  ASSERT_TRUE(live);
  EXPECT_EQ(first_value(*live), 1);
  // The number in the text makes each statement a different one, eight more than are kept. It also
  // shows in the result: the first row holds 1, so i = 3 gives 4.
  for (std::size_t i = 0; i < kMaxKeptStatements + 8; ++i) {
    auto other = db.prepare("SELECT v + " + std::to_string(i) + " FROM t");
    ASSERT_TRUE(other);
    EXPECT_EQ(first_value(*other), static_cast<std::int64_t>(1 + i));
  }
  // The live statement does not count against the bound: it comes on top of the full set of kept
  // ones.
  EXPECT_EQ(statements_on(db), kMaxKeptStatements + 1);
  EXPECT_EQ(first_value(*live), 2);
  EXPECT_EQ(first_value(*live), 3);
  // Once dropped, the live statement falls under the bound too, so the total goes down by one.
  live.reset();
  EXPECT_EQ(statements_on(db), kMaxKeptStatements);
  // The most recent texts were kept, the oldest went.
  auto recent = db.prepare("SELECT v + " + std::to_string(kMaxKeptStatements + 7) + " FROM t");
  ASSERT_TRUE(recent);
  EXPECT_EQ(statements_on(db), kMaxKeptStatements);
  // With `recent` out, kMaxKeptStatements - 1 are left in keeping, and this text is no longer
  // among them. A new statement is made, and with two out the total is one above the bound.
  auto oldest = db.prepare("SELECT v + 0 FROM t");
  ASSERT_TRUE(oldest);
  EXPECT_EQ(statements_on(db), kMaxKeptStatements + 1);
}

// The -wal file shows whether the connection has really closed: SQLite removes it at the last
// close, and a statement not yet finalized holds that close back.
TEST(SqliteDatabase, ClosingFinalizesKeptStatementsFirst) {
  const auto path = std::filesystem::current_path() / "close.db";
  const auto wal = std::filesystem::path(path.string() + "-wal");
  struct Case {
    const char* name;
    bool statement_outlives_database;
  };
  for (const Case c : {Case{"all statements back", false}, Case{"a statement out at the close", true}}) {
    // Lives outside the block so that in the second case the statement is still there after the
    // Database has ended.
    std::optional<Statement> out;
    {
      Database db = with_three_rows(path.filename().string());
      // The transaction and the read after it run statements on the connection before it closes,
      // and the commit puts pages into the WAL for the close to deal with.
      ASSERT_TRUE(with_transaction(db, [&] { return db.execute("DELETE FROM t"); }));
      auto read = db.prepare("SELECT count(*) FROM t");
      ASSERT_TRUE(read && *read->step());
      EXPECT_EQ(read->column_int64(0), 0);
      if (c.statement_outlives_database) out.emplace(std::move(*read));
      EXPECT_TRUE(std::filesystem::exists(wal)) << c.name;
    }
    if (out) {
      EXPECT_TRUE(std::filesystem::exists(wal)) << "SQLite holds the connection for the statement out";
      out.reset();
    }
    EXPECT_FALSE(std::filesystem::exists(wal))
        << c.name << ": the last close checkpoints and removes the WAL";
    // The next case uses the same name, and its CREATE TABLE needs a new file.
    std::filesystem::remove(path);
  }
}

// A damaged file is moved aside with its side files while other connections may hold it, and a
// fresh file takes its place. The old file's last close must then neither checkpoint into it nor
// remove the side files by name, for those names are the fresh file's now and its WAL holds its
// commits: SQLite sees that the file was moved and closes without either.
TEST(SqliteDatabase, ClosingAConnectionToAFileMovedAsideLeavesBothFilesWhole) {
  for (const bool statement_out : {false, true}) {
    const auto dir = std::filesystem::current_path() / (statement_out ? "moved-out" : "moved");
    std::filesystem::create_directories(dir);
    const auto path = dir / "x.db";
    const auto aside = dir / "x.db.aside";
    const std::string label = statement_out ? "a statement out at the close" : "all statements back";
    // An optional, so that the test can choose the moment of the close. The name is relative
    // because with_three_rows() puts the current directory in front of it.
    std::optional<Database> old = with_three_rows((dir.filename() / path.filename()).string());
    ASSERT_TRUE(old->execute("INSERT INTO t VALUES (4)"));
    std::optional<Statement> out;
    if (statement_out) out = held(*old, "SELECT v FROM t");
    // The open connection goes on using the three files under their new names, which frees the old
    // names for the fresh database.
    for (const char* suffix : {"", "-wal", "-shm"})
      std::filesystem::rename(path.string() + suffix, aside.string() + suffix);
    const std::string aside_wal = file_bytes(aside.string() + "-wal");

    auto fresh = Database::open(path);
    ASSERT_TRUE(fresh) << fresh.error().message;
    ASSERT_TRUE(fresh->execute("CREATE TABLE f (v TEXT); INSERT INTO f VALUES ('fresh')"));
    // With a statement out, SQLite puts off the real close until the second reset. The fresh
    // connection stays open through both, so its files are in use when the old one closes.
    old.reset();
    out.reset();

    EXPECT_TRUE(std::filesystem::exists(path.string() + "-wal")) << label;
    EXPECT_EQ(sqlite3_query(path, "SELECT v FROM f"), "fresh\n") << label;
    // Has to come before the query on the moved file: that query opens the file itself, and its
    // own close may checkpoint the WAL.
    EXPECT_EQ(file_bytes(aside.string() + "-wal"), aside_wal)
        << label << ": the moved WAL is not checkpointed";
    EXPECT_EQ(sqlite3_query(aside, "SELECT count(*) FROM t"), "4\n") << label;
  }
}

TEST(SqliteDatabase, ASchemaChangeBetweenUsesPreparesTheStatementAgain) {
  struct Case {
    const char* name;
    const char* change;
    bool by_another_connection;
    const char* columns;
  };
  // The last case changes the order too: v moves from the first column to the second, so a stale
  // column list would give wrong names and not just too few.
  const Case cases[] = {
      {"column added here", "ALTER TABLE t ADD COLUMN w TEXT DEFAULT 'x'", false, "v,w"},
      {"column added elsewhere", "ALTER TABLE t ADD COLUMN w TEXT DEFAULT 'x'", true, "v,w"},
      {"table made anew elsewhere", "DROP TABLE t; CREATE TABLE t (a, v); INSERT INTO t VALUES ('a', 1)",
       true, "a,v"},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string name = "schema-" + std::to_string(index++) + ".db";
    Database db = with_three_rows(name);
    auto columns = [&]() -> std::string {
      auto read = db.prepare("SELECT * FROM t ORDER BY v");
      if (!read) return read.error().message;
      // The step has to come before the names are read. SQLite notices a changed schema when it
      // steps and compiles the text again then; until that, the statement still describes the old
      // columns.
      if (auto row = read->step(); !row || !*row) return "no row";
      std::string names;
      for (int i = 0; i < read->column_count(); ++i) names += (i > 0 ? "," : "") + read->column_name(i);
      return names;
    };
    // This first call also leaves a statement compiled for the old schema on the connection, for
    // the second call to meet after the change.
    EXPECT_EQ(columns(), "v") << c.name;
    if (c.by_another_connection) {
      auto other = Database::open(std::filesystem::current_path() / name);
      ASSERT_TRUE(other);
      ASSERT_TRUE(other->execute(c.change)) << c.name;
    } else {
      ASSERT_TRUE(db.execute(c.change)) << c.name;
    }
    EXPECT_EQ(columns(), c.columns) << c.name;
  }
}

}  // namespace
}  // namespace libdrov::base::sqlite
