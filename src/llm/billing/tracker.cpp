/*
 * Turns one finished request into a detail row and adds it to two running totals.
 * `record_token_usage` is the outer path: it builds the record, opens the connection on first use,
 * takes the mutex and passes the record to `write_token_usage`, whose transaction spans the row
 * and both totals. The request id guards against double counting, since the totals move only when
 * the insert added a row. An idle pooled connection is preferred on opening, and the schema runs
 * only on a newly opened one.
 */
#include "llm/billing/tracker.h"

#include <limits>

#include <fmt/format.h>

#include "base/app_dirs.h"
#include "base/sqlite/connection_pool.h"
#include "base/uuid.h"
#include "logging/logging.h"

namespace libdrov::llm::billing {
namespace {

namespace fs = std::filesystem;
using base::sqlite::Database;

// IF NOT EXISTS lets this run against a database that already has its tables, but it also means
// that a column added here does not reach a table that exists. The primary keys of the two totals
// tables are what the upsert's ON CONFLICT relies on.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS request_tokens_detail (
  request_id TEXT PRIMARY KEY,
  timestamp_ms INTEGER NOT NULL,
  question_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  provider_id TEXT NOT NULL,
  model_name TEXT NOT NULL,
  input_tokens INTEGER NOT NULL,
  input_cached_tokens INTEGER NOT NULL,
  input_new_tokens INTEGER NOT NULL,
  output_tokens INTEGER NOT NULL,
  output_thinking_tokens INTEGER NOT NULL,
  cache_creation_tokens INTEGER NOT NULL,
  effective_input_tokens INTEGER NOT NULL,
  effective_output_tokens INTEGER NOT NULL,
  api_cost REAL NOT NULL,
  cache_savings REAL NOT NULL,
  cache_hit_rate REAL NOT NULL,
  is_estimated INTEGER NOT NULL,
  response_id TEXT NULL,
  server_model TEXT NULL,
  system_fingerprint TEXT NULL,
  server_created INTEGER NULL,
  device_id TEXT NOT NULL,
  clear_usage_timestamp_ms INTEGER NULL
);
CREATE INDEX IF NOT EXISTS idx_request_tokens_detail_device_ts ON request_tokens_detail (device_id, timestamp_ms);
CREATE INDEX IF NOT EXISTS idx_request_tokens_detail_session_ts ON request_tokens_detail (session_id, timestamp_ms);
CREATE INDEX IF NOT EXISTS idx_request_tokens_detail_provider ON request_tokens_detail (provider_id);
CREATE INDEX IF NOT EXISTS idx_request_tokens_detail_model ON request_tokens_detail (model_name);
CREATE INDEX IF NOT EXISTS idx_request_tokens_detail_clear_usage ON request_tokens_detail (clear_usage_timestamp_ms);
CREATE TABLE IF NOT EXISTS device_dim_token_stats (
  device_id TEXT PRIMARY KEY,
  input_total INTEGER NOT NULL,
  output_total INTEGER NOT NULL,
  input_cache_read_total INTEGER NOT NULL,
  input_cache_write_total INTEGER NOT NULL,
  output_cache_total INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  clear_usage_timestamp_ms INTEGER NULL
);
CREATE TABLE IF NOT EXISTS model_dim_token_stats (
  model_name TEXT PRIMARY KEY,
  input_total INTEGER NOT NULL,
  output_total INTEGER NOT NULL,
  input_cache_read_total INTEGER NOT NULL,
  input_cache_write_total INTEGER NOT NULL,
  output_cache_total INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  clear_usage_timestamp_ms INTEGER NULL
);
)sql";

// OR IGNORE turns a repeated `request_id` into no row and no error, which `write_rows` detects
// from the change count. `clear_usage_timestamp_ms` is not listed, so a new row starts with NULL
// there, that is, not cleared.
constexpr std::string_view kInsertRequest = R"sql(
INSERT OR IGNORE INTO request_tokens_detail (
  request_id, timestamp_ms, question_id, session_id, provider_id, model_name, input_tokens,
  input_cached_tokens, input_new_tokens, output_tokens, output_thinking_tokens, cache_creation_tokens,
  effective_input_tokens, effective_output_tokens, api_cost, cache_savings, cache_hit_rate, is_estimated,
  response_id, server_model, system_fingerprint, server_created, device_id)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22,
        ?23))sql";

// A total whose clear-usage time is set was cleared by the user: it starts again from this request.
constexpr std::string_view kUpsertTotals = R"sql(
INSERT INTO {0} ({1}, input_total, output_total, input_cache_read_total, input_cache_write_total,
  output_cache_total, updated_at_ms, clear_usage_timestamp_ms)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL)
ON CONFLICT({1}) DO UPDATE SET
  input_total = CASE WHEN clear_usage_timestamp_ms IS NULL THEN input_total + excluded.input_total
    ELSE excluded.input_total END,
  output_total = CASE WHEN clear_usage_timestamp_ms IS NULL THEN output_total + excluded.output_total
    ELSE excluded.output_total END,
  input_cache_read_total = CASE WHEN clear_usage_timestamp_ms IS NULL
    THEN input_cache_read_total + excluded.input_cache_read_total ELSE excluded.input_cache_read_total END,
  input_cache_write_total = CASE WHEN clear_usage_timestamp_ms IS NULL
    THEN input_cache_write_total + excluded.input_cache_write_total ELSE excluded.input_cache_write_total END,
  output_cache_total = CASE WHEN clear_usage_timestamp_ms IS NULL
    THEN output_cache_total + excluded.output_cache_total ELSE excluded.output_cache_total END,
  updated_at_ms = excluded.updated_at_ms,
  clear_usage_timestamp_ms = NULL)sql";

// Picks the table and its key column together, so the two cannot be mismatched.
enum class Totals { Device, Model };

// Table and column names cannot be bound as SQL parameters, so they are formatted in, from
// literals only. With 100 stored and 20 arriving, the statement leaves 120 when the marker is NULL
// and 20 when it is set. SQLite evaluates the right-hand sides before it assigns, so each CASE
// still sees the old marker although the same statement resets it.
std::string totals_upsert_sql(Totals totals) {
  switch (totals) {
    case Totals::Device: return fmt::format(kUpsertTotals, "device_dim_token_stats", "device_id");
    case Totals::Model: return fmt::format(kUpsertTotals, "model_dim_token_stats", "model_name");
  }
  return {};
}

// SQLite integers are signed 64-bit. A larger value is held at 9223372036854775807, where a plain
// cast would turn it negative.
std::int64_t as_sql(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(value > kMax ? kMax : value);
}

// Keeps a missing value apart from a real 0. The inner call gets a plain integer and so picks the
// overload above.
std::optional<std::int64_t> as_sql(const std::optional<std::uint64_t>& value) {
  if (!value) return std::nullopt;
  return as_sql(*value);
}

// Prepares `sql` (the connection keeps it between writes) and runs it with `values` bound to ?1,
// ?2, ... in order, stopping at the first failure.
template <class... Values>
base::Result<void> run_with(Database& db, std::string_view sql, const Values&... values) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  base::Result<void> result;
  // SQLite numbers parameters from 1, hence the increment before use. The comma fold below goes
  // left to right, which ties each argument's position to its placeholder.
  int index = 0;
  const auto bind = [&](const auto& value) {
    if (result) result = statement->bind(++index, value);
  };
  (bind(values), ...);
  // SQLite reads an unbound parameter as NULL, so a statement bound only in part must not run.
  if (!result) return result;
  return statement->run();
}

// `input_total` grows by the uncached input only: a request with 1000 input tokens, 800 of them
// cached, adds 200 there and 800 to `input_cache_read_total`. `output_cache_total` is given 0 on
// each request.
base::Result<void> upsert_totals(Database& db, Totals totals, std::string_view key,
                                 const TokenUsageRecord& record, std::int64_t updated_at_ms) {
  return run_with(db, totals_upsert_sql(totals), key, std::int64_t{record.input_new_tokens},
                  std::int64_t{record.output_tokens}, std::int64_t{record.input_cached_tokens},
                  std::int64_t{record.cache_creation_tokens}, std::int64_t{0}, updated_at_ms);
}

// Must run inside a transaction. If the row stayed while a total failed, writing the same record
// again would find the id stored and never add the missing amounts.
base::Result<void> write_rows(Database& db, const TokenUsageRecord& record) {
  // The arguments follow the column list of `kInsertRequest` one for one. A column added there
  // needs its value at the same place here, or the later ones shift.
  auto inserted =
      run_with(db, kInsertRequest, std::string_view(record.request_id), as_sql(record.timestamp_ms),
               std::string_view(record.question_id), std::string_view(record.session_id),
               std::string_view(record.provider_id), std::string_view(record.model_name),
               std::int64_t{record.input_tokens}, std::int64_t{record.input_cached_tokens},
               std::int64_t{record.input_new_tokens}, std::int64_t{record.output_tokens},
               std::int64_t{record.output_thinking_tokens}, std::int64_t{record.cache_creation_tokens},
               std::int64_t{record.effective_input_tokens}, std::int64_t{record.effective_output_tokens},
               record.api_cost, record.cache_savings, record.cache_hit_rate,
               std::int64_t{record.is_estimated}, record.response_id, record.server_model,
               record.system_fingerprint, as_sql(record.server_created), std::string_view(record.device_id));
  if (!inserted) return inserted;
  // An id already stored leaves everything as it was; the transaction still commits.
  if (db.changes() != 1) return {};
  // The totals carry the time of writing, not the record's own timestamp; one reading serves both
  // tables.
  const std::int64_t now = as_sql(unix_time_ms());
  if (auto device = upsert_totals(db, Totals::Device, record.device_id, record, now); !device) return device;
  return upsert_totals(db, Totals::Model, record.model_name, record, now);
}

}  // namespace

fs::path token_usage_db_path() { return base::app_dir(base::AppDirKind::Data) / "session_record.db"; }

base::Result<std::unique_ptr<TokenDb>> open_token_usage_db_at(const fs::path& path) {
  try {
    // An idle connection for this path skips the directory, open and schema steps below.
    if (auto idle = base::sqlite::take_idle(path)) return std::make_unique<TokenDb>(*std::move(idle));
    // SQLite can create the file but not a missing directory, so this comes before the open.
    if (auto parent = base::ensure_parent_dir(path); !parent) return std::unexpected(parent.error());
    auto db = Database::open(path);
    if (!db) return std::unexpected(db.error());
    if (auto schema = db->execute(kSchema); !schema) return std::unexpected(schema.error());
    // Comes after the schema has succeeded, so a connection that failed to set up its tables is
    // not registered for reuse.
    base::sqlite::pool_when_dropped(*db, path);
    return std::make_unique<TokenDb>(*std::move(db));
  } catch (const std::exception& e) {
    // Exceptions become error values here, which keeps one failure path for callers that check the
    // result.
    return base::fail(e.what());
  } catch (...) {
    return base::fail("unknown failure");
  }
}

base::Result<std::unique_ptr<TokenDb>> open_token_usage_db() {
  return open_token_usage_db_at(token_usage_db_path());
}

// With the default prices, 1000 input tokens (800 cached), 100 cache-creation tokens and 50 output
// tokens give 200 new input, 300 effective input, a hit rate of 80, a cost of 200 + 200 + 100 + 50
// = 550 and savings of 0.75 * 800 = 600.
TokenUsageRecord build_token_usage_record(const UsageIdentity& identity, const TokenStatsRecord& request) {
  TokenUsageRecord r;
  r.input_tokens = request.input_tokens;
  r.input_cached_tokens = request.input_cached_tokens;
  r.output_tokens = request.output_tokens;
  r.output_thinking_tokens = request.output_thinking_tokens;
  r.cache_creation_tokens = request.cache_creation_input_tokens;
  // Saturates, so a cached count above the input count gives 0 new tokens instead of a huge
  // wrapped number. The effective input and the cost below build on this value, so it has to be
  // set first.
  r.input_new_tokens = saturating_sub(r.input_tokens, r.input_cached_tokens);
  r.effective_input_tokens = saturating_add(r.input_new_tokens, r.cache_creation_tokens);
  r.effective_output_tokens = r.output_tokens;
  // Without the zero case, 0 / 0 would give NaN, which SQLite binds as NULL and the NOT NULL
  // column refuses.
  r.cache_hit_rate = r.input_tokens == 0 ? 0.0
                                         : static_cast<double>(r.input_cached_tokens) /
                                               static_cast<double>(r.input_tokens) * 100.0;
  // Prices are weights per single token. Thinking tokens are already part of `output_tokens` and
  // are not added again.
  r.api_cost = identity.price_input * static_cast<double>(r.input_new_tokens) +
               identity.price_cached * static_cast<double>(r.input_cached_tokens) +
               identity.price_cache_write * static_cast<double>(r.cache_creation_tokens) +
               identity.price_output * static_cast<double>(r.output_tokens);
  r.cache_savings = (1.0 - identity.price_cached) * static_cast<double>(r.input_cached_tokens);
  r.timestamp_ms = unix_time_ms();
  // The id is made when the record is built, not when it is written: writing one record twice
  // counts it once, while building two records from the same request counts it twice.
  r.request_id = base::new_uuid_v4();
  r.question_id = identity.question_id;
  r.session_id = identity.session_id;
  r.device_id = identity.device_id;
  r.provider_id = identity.provider_id;
  r.model_name = identity.model_name;
  r.is_estimated = request.is_estimated ? 1 : 0;
  r.response_id = request.response_id;
  r.server_model = request.server_model;
  r.system_fingerprint = request.system_fingerprint;
  r.server_created = request.server_created;
  return r;
}

// The row and both totals share this transaction, and an error from `write_rows` is passed back
// through it.
base::Result<void> write_token_usage(Database& db, const TokenUsageRecord& record) {
  return base::sqlite::with_transaction(db, [&] { return write_rows(db, record); });
}

TokenUsageRecord record_token_usage(std::unique_ptr<TokenDb>& db_slot, const UsageIdentity& identity,
                                    const TokenStatsRecord& request) {
  // Declared outside the try so that it can be returned after an exception; if building it threw,
  // the caller gets the record with its default values.
  TokenUsageRecord record;
  try {
    record = build_token_usage_record(identity, request);
    // The slot is tested and filled before any lock is held, since the mutex lives inside the
    // object it points to. Calls that share an empty slot must therefore not overlap.
    if (!db_slot) {
      auto opened = open_token_usage_db();
      if (!opened) {
        logging::log_warn(logging::kSdkTarget, "Failed to open token db: {}", opened.error().chain());
        return record;
      }
      db_slot = *std::move(opened);
    }
    // Held until the write is over, the inner handler included, because `poisoned` and
    // `mark_poisoned` both need the mutex.
    std::lock_guard lock(db_slot->mutex());
    if (db_slot->poisoned()) return record;
    try {
      // A returned error is logged and the connection stays in use; only an exception leads to the
      // poisoned mark below.
      if (auto written = write_token_usage(db_slot->database(), record); !written) {
        logging::log_warn(logging::kSdkTarget, "Failed to insert token record: {}", written.error().chain());
      }
    } catch (...) {
      // A write that died midway leaves the connection in an unknown state: stop using it.
      db_slot->mark_poisoned();
    }
  } catch (...) {
  }
  return record;
}

}  // namespace libdrov::llm::billing
