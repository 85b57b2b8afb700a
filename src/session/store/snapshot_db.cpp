#include "session/store/snapshot_db.h"

#include <sqlite3.h>

#include <array>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "base/app_dirs.h"
#include "base/fs/file_identity.h"
#include "base/sqlite/connection_pool.h"
#include "logging/logging.h"
#include "session/store/damaged_db.h"
#include "session/store/row_read.h"

namespace libdrov::session::store {
namespace {

using base::Result;
using base::sqlite::Database;

constexpr std::string_view kLogTarget = "libdrov::session::store::snapshot_db";

constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS sess_snapshot_meta (
  session_id TEXT PRIMARY KEY,
  version INTEGER NOT NULL DEFAULT 2,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  agent_mode TEXT NOT NULL,
  approval_mode TEXT NOT NULL,
  selected_rule_id TEXT,
  title TEXT,
  provider_id TEXT,
  model_id TEXT,
  model_name TEXT,
  current_revision INTEGER NOT NULL DEFAULT 0,
  message_count INTEGER NOT NULL DEFAULT 0,
  current_revision_fingerprint TEXT,
  compact_count INTEGER NOT NULL DEFAULT 0,
  last_compact_at_ms INTEGER,
  last_compact_before_tokens INTEGER,
  last_compact_after_tokens INTEGER,
  clear_timestamp_ms INTEGER NULL
);
CREATE INDEX IF NOT EXISTS idx_sess_meta_updated ON sess_snapshot_meta (updated_at_ms DESC);
CREATE INDEX IF NOT EXISTS idx_sess_meta_clear ON sess_snapshot_meta (clear_timestamp_ms);
CREATE TABLE IF NOT EXISTS sess_snapshot_detail (
  detail_id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL,
  message_seq INTEGER NOT NULL,
  role TEXT NOT NULL,
  content TEXT,
  tool_calls TEXT,
  tool_call_id TEXT,
  revision_id INTEGER NOT NULL DEFAULT 0,
  created_at_ms INTEGER NOT NULL,
  archived_at_ms INTEGER NULL,
  compact_batch_id INTEGER NULL,
  FOREIGN KEY (session_id) REFERENCES sess_snapshot_meta (session_id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_detail_session_seq ON sess_snapshot_detail (session_id, message_seq);
CREATE INDEX IF NOT EXISTS idx_detail_active ON sess_snapshot_detail (session_id, archived_at_ms);
CREATE INDEX IF NOT EXISTS idx_detail_compact
  ON sess_snapshot_detail (session_id, compact_batch_id, message_seq);
CREATE TABLE IF NOT EXISTS sess_snapshot_compact_history (
  compact_batch_id INTEGER NOT NULL,
  session_id TEXT NOT NULL,
  compact_at_ms INTEGER NOT NULL,
  source_revision_id INTEGER NOT NULL,
  target_revision_id INTEGER NOT NULL,
  archived_message_count INTEGER NOT NULL,
  before_tokens INTEGER,
  after_tokens INTEGER,
  PRIMARY KEY (session_id, compact_batch_id),
  FOREIGN KEY (session_id) REFERENCES sess_snapshot_meta (session_id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_compact_history_session_batch
  ON sess_snapshot_compact_history (session_id, compact_batch_id DESC);
)sql";

struct AddedColumn {
  std::string_view table;
  std::string_view column;
  std::string_view type;
};

// Columns that files written before they existed lack, in the order they are added.
constexpr std::array<AddedColumn, 6> kAddedColumns{{
    {"sess_snapshot_meta", "provider_id", "TEXT"},
    {"sess_snapshot_meta", "model_id", "TEXT"},
    {"sess_snapshot_meta", "model_name", "TEXT"},
    {"sess_snapshot_meta", "current_revision", "INTEGER NOT NULL DEFAULT 0"},
    {"sess_snapshot_meta", "current_revision_fingerprint", "TEXT"},
    {"sess_snapshot_detail", "revision_id", "INTEGER NOT NULL DEFAULT 0"},
}};

bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The type text goes into ALTER TABLE as it is, so it may hold only the words of a column type.
bool is_column_type(std::string_view type) {
  if (type.empty()) return false;
  for (const char c : type) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == ' ' || c == '(' || c == ')' || c == ',' || c == '-';
    if (!ok) return false;
  }
  return true;
}

struct Pragma {
  std::string sql;
  std::string_view failure;
};

// A failure of opening or setting up the file: the step's text, with the path and SQLite's (or the
// file system's) error as the cause.
std::unexpected<base::Error> step_failure(std::string_view step, const std::filesystem::path& path,
                                          const base::Error& cause) {
  return base::fail(std::string(step), base::Error(path.string() + ": " + cause.chain()));
}

// The files this process has quick-checked, by path; guarded by `mutex`, which a first open holds
// through the check and any recovery so that two threads never move the same file.
struct CheckedFiles {
  std::mutex mutex;
  std::set<std::string> paths;  // guarded by mutex
};

CheckedFiles& checked_files() {
  static CheckedFiles instance;
  return instance;
}

// What one attempt to open and set up the file found.
struct Attempt {
  Result<Database> db;
  std::optional<std::string> damage;  // set when the file is damaged; `db` is then a failure
  bool checked = false;               // quick_check ran to its end and found the file sound
  bool fully_set = false;             // every pragma took, so the connection may serve any opener
};

Attempt damaged(const std::filesystem::path& path, std::string cause) {
  return {base::fail("session snapshot database is damaged", base::Error(path.string() + ": " + cause)),
          std::move(cause)};
}

// Opens the file, quick-checks it when `check` is set, applies the pragmas and the schema. A damaged
// file is closed untouched: its connection skips the checkpoint on close, which would write the
// WAL's pages into it.
Attempt set_up(const SnapshotDbLocation& location, bool strict, bool check) {
  const auto& path = location.path;
  auto db = Database::open(path, {.create = true, .configure = false});
  if (!db) return {step_failure("failed to open session snapshot database", path, db.error()), std::nullopt};
  sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_busy_timeout(db->handle(), location.busy_timeout_ms);
  // A check that cannot run now (the file is locked, say) is left to the next open.
  bool checked = false;
  if (check) {
    auto damage = find_damage(*db);
    if (damage && *damage) return damaged(path, std::move(**damage));
    checked = damage.has_value();
  }

  const std::array<Pragma, 4> pragmas{{
      {"PRAGMA journal_mode = WAL", "failed to set WAL journal mode"},
      {"PRAGMA busy_timeout = " + std::to_string(location.busy_timeout_ms), "failed to set busy_timeout"},
      {"PRAGMA synchronous = NORMAL", "failed to set synchronous mode"},
      {"PRAGMA foreign_keys = ON", "failed to enable foreign keys"},
  }};
  bool fully_set = true;
  for (const auto& pragma : pragmas) {
    auto set = db->execute(pragma.sql);
    if (set) continue;
    if (is_damage_code(db->last_error_code())) return damaged(path, set.error().message);
    if (strict) return {step_failure(pragma.failure, path, set.error()), std::nullopt};
    fully_set = false;
  }
  if (auto schema = init_snapshot_schema(*db); !schema) {
    if (is_damage_code(db->last_error_code())) return damaged(path, schema.error().message);
    return {step_failure("failed to set up the session snapshot schema", path, schema.error()), std::nullopt};
  }
  sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  return {std::move(db), std::nullopt, checked, fully_set};
}

// Journal mode is a setting of the file, which another program may have changed since an idle
// connection was set up; such a connection is closed and the opener sets the file up again.
bool still_in_wal_mode(Database& db) {
  auto mode = db.prepare("PRAGMA journal_mode");
  return mode && mode->step().value_or(false) && mode->column_text(0) == "wal";
}

Result<Database> open_configured(const SnapshotDbLocation& location, bool strict) {
  const auto& path = location.path;
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    if (!std::filesystem::exists(parent, ec)) {
      std::filesystem::create_directories(parent, ec);
      if (ec)
        return step_failure("failed to create session snapshot db directory", parent,
                            base::Error(ec.message()));
    }
  }

  CheckedFiles& checked = checked_files();
  std::unique_lock lock(checked.mutex);
  const std::string key = path.lexically_normal().string();
  if (checked.paths.contains(key)) {
    lock.unlock();
    if (auto idle = base::sqlite::take_idle(path)) {
      if (still_in_wal_mode(*idle)) {
        sqlite3_busy_timeout(idle->handle(), location.busy_timeout_ms);
        return std::move(*idle);
      }
      base::sqlite::close_when_dropped(*idle);
    }
  }
  // The file's identity, to tell whether another opener has already replaced a damaged file.
  const auto identity = base::file_identity(path);
  Attempt attempt = set_up(location, strict, lock.owns_lock());
  if (!attempt.damage) {
    if (attempt.checked) checked.paths.insert(key);
    if (attempt.db && attempt.fully_set) base::sqlite::pool_when_dropped(*attempt.db, path);
    return std::move(attempt.db);
  }

  if (!lock.owns_lock()) lock.lock();
  // Another opener may have replaced the file since this one opened it; then it is not moved again.
  if (identity && base::file_identity(path) == identity) {
    base::sqlite::close_idle(path);
    const std::int64_t now = unix_now_ms();
    auto moved = move_damaged_aside(path, now);
    if (!moved) {
      base::Error why(path.string() + " is damaged (" + *attempt.damage + "); " + moved.error().message);
      logging::log_error(kLogTarget, "Session snapshot database stays in place: {}", why.message);
      return base::fail("failed to move damaged session snapshot database aside", std::move(why));
    }
    logging::log_error(kLogTarget,
                       "Session snapshot database {} is damaged ({}); moved it aside to {} and created a "
                       "fresh database",
                       path.string(), *attempt.damage, moved->string());
  }
  checked.paths.erase(key);
  Attempt fresh = set_up(location, strict, true);
  if (fresh.checked) checked.paths.insert(key);
  if (fresh.db && fresh.fully_set) base::sqlite::pool_when_dropped(*fresh.db, path);
  return std::move(fresh.db);
}

}  // namespace

SnapshotDbLocation default_snapshot_db_location() {
  return {.path = base::app_dir(base::AppDirKind::Data) / kSnapshotDbFileName};
}

base::Error snapshot_db_unavailable(const base::Error& opened, std::string_view context) {
  return base::Error(std::string(context) + "failed to get session snapshot db: " + opened.chain(), opened);
}

Result<Database> open_snapshot_db() { return open_snapshot_db(default_snapshot_db_location()); }
Result<Database> open_snapshot_db(const SnapshotDbLocation& location) {
  return open_configured(location, true);
}
Result<Database> get_snapshot_db() { return get_snapshot_db(default_snapshot_db_location()); }
Result<Database> get_snapshot_db(const SnapshotDbLocation& location) {
  return open_configured(location, false);
}

Result<void> init_snapshot_schema(Database& db) {
  if (auto created = db.execute(kSchema); !created) return created;
  for (const auto& added : kAddedColumns) {
    if (auto ok = add_missing_columns(db, added.table, added.column, added.type); !ok) return ok;
  }
  return {};
}

Result<void> add_missing_columns(Database& db, std::string_view table, std::string_view column,
                                 std::string_view type) {
  if (!is_identifier(table) || !is_identifier(column) || !is_column_type(type)) {
    return base::fail("invalid identifier");
  }
  {
    // The listing statement is dropped before the table is altered.
    auto info = db.prepare("PRAGMA table_info(" + std::string(table) + ")");
    if (!info) return std::unexpected(info.error());
    for (;;) {
      auto row = info->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      if (info->column_text(1) == column) return {};
    }
  }
  return db.execute("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                    std::string(type));
}

}  // namespace libdrov::session::store
