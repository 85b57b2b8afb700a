#include "base/sqlite/connection.h"

#include <sqlite3.h>

#include <utility>

namespace libdrov::base::sqlite {

Connection::Connection(sqlite3* handle) : handle_(handle) {
  // One more than the bound, so that returning a statement never allocates.
  kept_.reserve(kMaxKeptStatements + 1);
}

int Connection::take(std::string_view sql, sqlite3_stmt*& stmt, std::string& key) {
  // The most recently returned first: the texts of a hot path come back together.
  for (auto at = kept_.rbegin(); at != kept_.rend(); ++at) {
    if (at->sql != sql) continue;
    stmt = at->stmt;
    key = std::move(at->sql);
    kept_.erase(std::next(at).base());
    ++out_;
    return SQLITE_OK;
  }
  stmt = nullptr;
  const int code = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(stmt);
    stmt = nullptr;
    return code;
  }
  key.assign(sql);
  ++out_;
  return SQLITE_OK;
}

void Connection::give_back(sqlite3_stmt* stmt, std::string key) noexcept {
  --out_;
  if (closed_) {
    sqlite3_finalize(stmt);
    if (out_ == 0) delete this;
    return;
  }
  if (stmt == nullptr) return;
  // A reset ends the statement's read of the file (and clears a failed step) before it waits.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (kept_.size() == kMaxKeptStatements) {
    sqlite3_finalize(kept_.front().stmt);
    kept_.erase(kept_.begin());
  }
  kept_.push_back({std::move(key), stmt});
}

bool Connection::idle() const {
  if (out_ != 0) return false;
  std::size_t statements = 0;
  for (sqlite3_stmt* at = sqlite3_next_stmt(handle_, nullptr); at != nullptr;
       at = sqlite3_next_stmt(handle_, at)) {
    ++statements;
  }
  return statements == kept_.size();
}

void Connection::close(Connection* connection) noexcept {
  if (connection == nullptr) return;
  for (const Kept& kept : connection->kept_) sqlite3_finalize(kept.stmt);
  connection->kept_.clear();
  sqlite3_close_v2(connection->handle_);
  if (connection->out_ == 0) {
    delete connection;
  } else {
    connection->closed_ = true;
  }
}

}  // namespace libdrov::base::sqlite
