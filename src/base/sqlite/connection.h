// One open SQLite connection and the prepared statements it keeps between uses. Parsing a
// statement costs more than running most of them, and a long-lived connection runs the same few
// texts over and over, so a statement its user is done with is reset, its bindings cleared, and kept
// under its text for the next prepare of that text. A kept statement serves one user at a time: a
// second prepare of a text whose statement is out gets a statement of its own. At most
// `kMaxKeptStatements` wait, the least recently returned going first. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace libdrov::base::sqlite {

inline constexpr std::size_t kMaxKeptStatements = 32;

class Connection {
 public:
  explicit Connection(sqlite3* handle);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return handle_; }

  // Hands out a statement for `sql` with `key` set to its text: a kept one, or one prepared now.
  // Returns SQLite's result code; on failure nothing is handed out. A text without a statement
  // (empty, or only a comment) hands out null, as sqlite3_prepare_v2 does.
  int take(std::string_view sql, sqlite3_stmt*& stmt, std::string& key);

  // Takes back a statement `take` handed out. Once the connection is closed it is finalized
  // instead, and the last one back frees the connection.
  void give_back(sqlite3_stmt* stmt, std::string key) noexcept;

  // True when no statement is out and none but the kept ones exists: fit for another user.
  bool idle() const;

  // Finalizes the kept statements, so that the close is a real one (releasing the file and, for the
  // last connection, checkpointing the WAL), and closes the handle. `connection` is freed now, or
  // when its last statement out comes back (SQLite keeps the handle until then).
  static void close(Connection* connection) noexcept;

 private:
  ~Connection() = default;

  struct Kept {
    std::string sql;
    sqlite3_stmt* stmt = nullptr;
  };

  sqlite3* handle_;
  std::vector<Kept> kept_;  // least recently returned first
  std::size_t out_ = 0;     // statements handed out and not yet back
  bool closed_ = false;
};

}  // namespace libdrov::base::sqlite
