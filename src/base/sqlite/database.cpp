/*
 * Runs SQL on one SQLite connection and turns failing result codes into errors that carry SQLite's
 * message. A Database owns the connection; prepare borrows a statement from it, which is bound,
 * stepped and read by column, and goes back when it is dropped or assigned over. Error text is
 * read from the connection's handle, so it has to be fetched before another call on that
 * connection replaces it.
 */
#include "base/sqlite/database.h"

#include <sqlite3.h>

#include <utility>

#include "base/sqlite/connection_pool.h"

namespace libdrov::base::sqlite {
namespace {

Error sqlite_error(sqlite3* db, int code) {
  // A failed open can leave no handle at all, and then only the code can be described.
  const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return Error(text != nullptr ? text : sqlite3_errstr(code));
}

// SQLite binds NULL for a null address, which an empty view may have; an empty value is not NULL.
const char* value_address(std::string_view bytes) { return bytes.data() != nullptr ? bytes.data() : ""; }

}  // namespace

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer: return "Integer";
    case ColumnType::Float: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: return "Blob";
    case ColumnType::Null: return "Null";
  }
  return "Null";
}

Statement::Statement(Statement&& other) noexcept
    : home_(std::exchange(other.home_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      sql_(std::move(other.sql_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far goes back first, as its pointers are overwritten next.
    give_back();
    home_ = std::exchange(other.home_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    sql_ = std::move(other.sql_);
  }
  return *this;
}

Statement::~Statement() { give_back(); }

void Statement::give_back() noexcept {
  if (home_ == nullptr) return;
  // Both pointers are cleared before the call, so a second call returns above. Nothing may use the
  // connection afterwards: the last statement back frees one already closed. A null statement goes
  // back too, because the connection counted it as out.
  std::exchange(home_, nullptr)->give_back(std::exchange(stmt_, nullptr), std::move(sql_));
}

Result<void> Statement::check_bind(int code) const {
  if (code == SQLITE_OK) return {};
  return std::unexpected(sqlite_error(home_->handle(), code));
}

Result<void> Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}
Result<void> Statement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}
Result<void> Statement::bind(int index, std::string_view text) {
  return check_bind(
      sqlite3_bind_text64(stmt_, index, value_address(text), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Result<void> Statement::bind(int index, std::nullptr_t) {
  return check_bind(sqlite3_bind_null(stmt_, index));
}
Result<void> Statement::bind(int index, const std::optional<std::string>& text) {
  // Only a missing value becomes NULL; an empty string is bound as empty text.
  if (!text) return bind(index, nullptr);
  return bind(index, std::string_view(*text));
}
Result<void> Statement::bind(int index, std::optional<std::int64_t> value) {
  if (!value) return bind(index, nullptr);
  return bind(index, *value);
}
Result<void> Statement::bind_blob(int index, std::string_view bytes) {
  return check_bind(sqlite3_bind_blob64(stmt_, index, value_address(bytes), bytes.size(), SQLITE_TRANSIENT));
}

Result<bool> Statement::step() {
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return std::unexpected(sqlite_error(home_->handle(), code));
}

Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  // The code returned here is ignored, since it only repeats the failure of the last step.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
bool Statement::column_is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Float;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name != nullptr ? std::string(name) : std::string();
}

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
  // The blob call adds no text conversion, so texts and blobs with zero bytes come back whole. The
  // size is asked second, as it must measure the converted value: an integer 42 is read as "42",
  // size 2.
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr || size <= 0) return {};
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  // Tested first, because column_text gives an empty string for NULL and for empty text alike.
  if (column_is_null(column)) return std::nullopt;
  return column_text(column);
}

std::optional<std::int64_t> Statement::column_optional_int64(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_int64(column);
}

Database::~Database() {
  // Both are tested because a moved-from Database has a null connection_ while its home_ can still
  // be set. Without a home, the unique_ptr closes the connection.
  if (connection_ && home_) PoolAccess::give_back(*this);
}

Result<Database> Database::open(const std::filesystem::path& path, OpenOptions options) {
  sqlite3* raw = nullptr;
  // NOMUTEX drops SQLite's own lock on the connection, which relies on use by one thread at a
  // time.
  const int flags = SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  const int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Wrapped before the code is checked, since SQLite usually hands back a handle even on failure,
  // and it must be closed on that path too.
  Database db(new Connection(raw));
  if (code != SQLITE_OK) return std::unexpected(sqlite_error(raw, code));
  sqlite3_extended_result_codes(raw, 1);
  if (!options.configure) return db;
  sqlite3_busy_timeout(raw, options.busy_timeout_ms);
  if (auto set =
          db.execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
      !set) {
    return std::unexpected(set.error());
  }
  return db;
}

Result<void> Database::execute(std::string_view sql) {
  // sqlite3_exec needs a terminated text.
  const std::string text(sql);
  char* message = nullptr;
  // Stops at the first failure; statements of the batch that already ran stay in effect unless a
  // transaction encloses them.
  const int code = sqlite3_exec(handle(), text.c_str(), nullptr, nullptr, &message);
  if (code == SQLITE_OK) return {};
  Error error(message != nullptr ? message : sqlite3_errstr(code));
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  std::string key;
  const int code = connection_->take(sql, stmt, key);
  if (code != SQLITE_OK) return std::unexpected(sqlite_error(handle(), code));
  // The statement points at the heap-held Connection, not at this Database, and carries its text
  // so that it is filed under the same key on return.
  return Statement(connection_.get(), stmt, std::move(key));
}

Result<void> Database::run(std::string_view sql) {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  // The result, with any error text, is built before the local statement is dropped and reset.
  return statement->run();
}

// SQLite turns autocommit back on when an error makes it roll back by itself, which is how
// with_transaction knows to skip its ROLLBACK.
bool Database::in_transaction() const { return sqlite3_get_autocommit(handle()) == 0; }

std::int64_t Database::changes() const { return sqlite3_changes64(handle()); }

// Extended codes keep the primary one in their low byte: SQLITE_BUSY_SNAPSHOT, 517, gives 517 &
// 0xFF = 5, SQLITE_BUSY.
int Database::last_error_code() const { return sqlite3_errcode(handle()) & 0xFF; }

}  // namespace libdrov::base::sqlite
