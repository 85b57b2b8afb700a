// A thin value-safe layer over SQLite: one connection, prepared statements with numbered
// parameters (kept by the connection between uses, connection.h), and the transaction rule every
// writer follows. Failures carry SQLite's own message. A Database is used by one thread at a time
// (callers that share one lock it), and so are its statements.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/sqlite/connection.h"

struct sqlite3;
struct sqlite3_stmt;

namespace libdrov::base::sqlite {

enum class ColumnType { Integer, Float, Text, Blob, Null };
std::string_view column_type_name(ColumnType type);

// A prepared statement, out of its connection's keeping until it is dropped: then it goes back
// reset, with its bindings cleared. It may outlive its Database.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  // Parameters are numbered from 1 (?1, ?2, ...). Texts and blobs are copied by SQLite.
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, std::nullptr_t);
  Result<void> bind(int index, const std::optional<std::string>& text);
  Result<void> bind(int index, std::optional<std::int64_t> value);
  Result<void> bind_blob(int index, std::string_view bytes);

  // Runs one step: true when a row is ready to be read, false when the statement is done.
  Result<bool> step();
  // Steps to the end, for statements that return no rows.
  Result<void> run();
  // Ready to be stepped again with new bindings.
  void reset();

  // Steps through every row, reading each with `read(*this)` (which returns a Result); the first
  // failure, of a step or of a read, ends it.
  template <class Read>
  auto collect(Read&& read)
      -> Result<std::vector<typename std::invoke_result_t<Read&, const Statement&>::value_type>>;
  // The first row read with `read(*this)`, or none when the statement gives no row.
  template <class Read>
  auto first_row(Read&& read)
      -> Result<std::optional<typename std::invoke_result_t<Read&, const Statement&>::value_type>>;

  int column_count() const;
  bool column_is_null(int column) const;
  ColumnType column_type(int column) const;
  // The column's name as the statement declares it (its alias when it has one).
  std::string column_name(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  // The text of a column (empty for NULL); blobs come back as their bytes.
  std::string column_text(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  std::optional<std::int64_t> column_optional_int64(int column) const;

 private:
  friend class Database;
  Statement(Connection* home, sqlite3_stmt* stmt, std::string sql) noexcept
      : home_(home), stmt_(stmt), sql_(std::move(sql)) {}
  Result<void> check_bind(int code) const;
  void give_back() noexcept;

  Connection* home_ = nullptr;  // null once moved from
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;  // the text it was prepared from: its key in the connection's keeping
};

struct OpenOptions {
  bool create = true;  // false: fail when the file does not exist
  int busy_timeout_ms = 5000;
  // false: only open the file, leaving journal mode, pragmas and busy timeout to the caller
  // (for callers that must report each setting's failure on its own).
  bool configure = true;
};

class Database {
 public:
  // Opens (or creates) the file and applies journal_mode WAL, synchronous NORMAL, foreign_keys
  // ON and the busy timeout. The parent directory must exist.
  static Result<Database> open(const std::filesystem::path& path, OpenOptions options = {});

  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;
  ~Database();

  // Runs a batch of statements separated by semicolons, parsing it every time.
  Result<void> execute(std::string_view sql);
  // A statement for the first statement of `sql`: one the connection kept for this text, or one
  // prepared now.
  Result<Statement> prepare(std::string_view sql);
  // Prepares one statement that returns no rows and steps it to its end.
  Result<void> run(std::string_view sql);

  // True while an explicit transaction is open on this connection.
  bool in_transaction() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // The primary result code (SQLITE_BUSY, SQLITE_CORRUPT, ...) of the last call that failed on
  // this connection; read it before the next statement runs.
  int last_error_code() const;
  sqlite3* handle() const { return connection_ ? connection_->handle() : nullptr; }

 private:
  friend struct PoolAccess;
  struct Closer {
    void operator()(Connection* connection) const { Connection::close(connection); }
  };
  // The file a pooled connection was opened on (connection_pool.h): its path as the pool keys it,
  // and the device and inode it had then.
  struct PoolHome {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };
  explicit Database(Connection* connection) : connection_(connection) {}
  // On the heap, so that statements out stay valid while the Database moves.
  std::unique_ptr<Connection, Closer> connection_;
  std::optional<PoolHome> home_;  // set when a drop hands the connection back to the pool
};

// Deferred takes the write lock at the first write. A body that reads before it writes needs
// Immediate: in WAL mode a deferred transaction whose snapshot another connection has written
// past fails its first write at once with "database is locked", without the busy timeout, while
// an immediate one waits for the lock (up to the busy timeout) before it reads anything.
enum class TransactionKind { Deferred, Immediate };

// Runs `body` (returning Result<T>) between "BEGIN DEFERRED" (or "BEGIN IMMEDIATE") and "COMMIT".
// When anything fails, "ROLLBACK" is run if the connection is still inside a transaction (its own
// result is ignored) and the first failure is returned. The three are kept prepared like any
// statement.
template <class F>
auto with_transaction(Database& db, F&& body, TransactionKind kind = TransactionKind::Deferred)
    -> decltype(body()) {
  const std::string_view begin = kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
  if (auto begun = db.run(begin); !begun) return std::unexpected(begun.error());
  auto result = body();
  if (result) {
    if (auto committed = db.run("COMMIT"); !committed) {
      if (db.in_transaction()) (void)db.run("ROLLBACK");
      return std::unexpected(committed.error());
    }
    return result;
  }
  if (db.in_transaction()) (void)db.run("ROLLBACK");
  return result;
}

template <class Read>
auto Statement::collect(Read&& read)
    -> Result<std::vector<typename std::invoke_result_t<Read&, const Statement&>::value_type>> {
  std::vector<typename std::invoke_result_t<Read&, const Statement&>::value_type> rows;
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return rows;
    auto value = read(std::as_const(*this));
    if (!value) return std::unexpected(std::move(value.error()));
    rows.push_back(std::move(*value));
  }
}

template <class Read>
auto Statement::first_row(Read&& read)
    -> Result<std::optional<typename std::invoke_result_t<Read&, const Statement&>::value_type>> {
  using Value = typename std::invoke_result_t<Read&, const Statement&>::value_type;
  auto row = step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<Value>();
  auto value = read(std::as_const(*this));
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<Value>(std::move(*value));
}

}  // namespace libdrov::base::sqlite
