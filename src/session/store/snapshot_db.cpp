#include "session/store/snapshot_db.h"

#include <array>
#include <string>
#include <system_error>

#include "base/app_dirs.h"

namespace libdrov::session::store {
namespace {

using base::Result;
using base::sqlite::Database;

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

Result<Database> open_configured(const SnapshotDbLocation& location, bool strict) {
  const auto parent = location.path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    if (!std::filesystem::exists(parent, ec)) {
      std::filesystem::create_directories(parent, ec);
      if (ec) return base::fail("failed to create session snapshot db directory", base::Error(ec.message()));
    }
  }
  auto db = Database::open(location.path, {.create = true, .configure = false});
  if (!db) return base::fail("failed to open session snapshot database", db.error());

  const std::array<Pragma, 4> pragmas{{
      {"PRAGMA journal_mode = WAL", "failed to set WAL journal mode"},
      {"PRAGMA busy_timeout = " + std::to_string(location.busy_timeout_ms), "failed to set busy_timeout"},
      {"PRAGMA synchronous = NORMAL", "failed to set synchronous mode"},
      {"PRAGMA foreign_keys = ON", "failed to enable foreign keys"},
  }};
  for (const auto& pragma : pragmas) {
    auto set = db->execute(pragma.sql);
    if (!set && strict) return base::fail(std::string(pragma.failure), set.error());
  }
  if (auto schema = init_snapshot_schema(*db); !schema) return std::unexpected(schema.error());
  return db;
}

}  // namespace

SnapshotDbLocation default_snapshot_db_location() {
  return {.path = base::app_dir(base::AppDirKind::Data) / kSnapshotDbFileName};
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
