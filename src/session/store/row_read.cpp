/*
 * Runs the store's small shared SQLite steps, handing the first error back to the caller at once
 * instead of carrying on.
 */
#include "session/store/row_read.h"

#include "base/runtime/clock.h"

namespace libdrov::session::store {
using base::sqlite::Statement;

// Only the first result row is read, so `sql` must itself pick the wanted row if several can
// match.
base::Result<std::optional<std::int64_t>> query_session_int(base::sqlite::Database& db, std::string_view sql,
                                                            std::string_view session_id) {
  auto query = db.prepare(sql);
  if (!query) return std::unexpected(query.error());
  if (auto bound = query->bind(1, session_id); !bound) return std::unexpected(bound.error());
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  // An empty result is a success holding no value, which keeps "no such row" distinct from the
  // errors returned above.
  if (!*row) return std::optional<std::int64_t>();
  return read_optional_int(*query, 0);
}

// The SQL must number its seven parameters consecutively in this order: with `first` = 2, agent
// mode goes to ?2 and model name to ?8. A failed bind skips the rest, so the statement must not be
// stepped then.
base::Result<void> bind_session_fields(Statement& statement, int first, const SessionSnapshot& snapshot) {
  base::Result<void> ok;
  if (ok = statement.bind(first, std::string_view(snapshot.agent_mode)); !ok) return ok;
  if (ok = statement.bind(first + 1, std::string_view(snapshot.approval_mode)); !ok) return ok;
  if (ok = statement.bind(first + 2, snapshot.selected_rule_id); !ok) return ok;
  if (ok = statement.bind(first + 3, snapshot.title); !ok) return ok;
  if (ok = statement.bind(first + 4, snapshot.provider_id); !ok) return ok;
  if (ok = statement.bind(first + 5, snapshot.model_id); !ok) return ok;
  return statement.bind(first + 6, snapshot.model_name);
}

// The cast gives the signed 64-bit form that SQLite integers have.
std::int64_t unix_now_ms() { return static_cast<std::int64_t>(base::runtime::unix_time_ms()); }

}  // namespace libdrov::session::store
