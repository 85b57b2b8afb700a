// The token-usage database `session_record.db` in the data directory: one row per finished model
// request and running totals per device and per model. Opening fails with a value; recording
// never fails (problems are logged on `drovane_sdk` and the row is lost). A TokenDb is shared
// by the threads that lock its mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/runtime/clock.h"
#include "base/sqlite/database.h"
#include "llm/billing/token_stats.h"

namespace libdrov::llm::billing {

// One row of `request_tokens_detail`, in column order.
struct TokenUsageRecord {
  std::string request_id;
  std::uint64_t timestamp_ms = 0;
  std::string question_id;
  std::string session_id;
  std::string provider_id;
  std::string model_name;
  std::uint32_t input_tokens = 0;
  std::uint32_t input_cached_tokens = 0;
  std::uint32_t input_new_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t output_thinking_tokens = 0;
  std::uint32_t cache_creation_tokens = 0;
  std::uint32_t effective_input_tokens = 0;
  std::uint32_t effective_output_tokens = 0;
  double api_cost = 0.0;
  double cache_savings = 0.0;
  double cache_hit_rate = 0.0;  // a percentage
  std::uint8_t is_estimated = 0;
  std::optional<std::string> response_id;
  std::optional<std::string> server_model;
  std::optional<std::string> system_fingerprint;
  std::optional<std::uint64_t> server_created;
  std::string device_id;
  friend bool operator==(const TokenUsageRecord&, const TokenUsageRecord&) = default;
};

// Who made a request and how its tokens are weighed (relative costs of new input, cached input,
// cache writes and output).
struct UsageIdentity {
  std::string question_id;
  std::string session_id;
  std::string device_id;
  std::string provider_id;
  std::string model_name;  // the agent's model id; also the key of the model totals
  double price_input = 1.0;
  double price_cached = 0.25;
  double price_cache_write = 1.0;
  double price_output = 1.0;
};

// An open connection to the database and the mutex its users take. A holder that died midway
// marks it poisoned, and later writes through `record_token_usage` then skip silently.
class TokenDb {
 public:
  explicit TokenDb(base::sqlite::Database db) : db_(std::move(db)) {}

  std::mutex& mutex() { return mutex_; }
  // The following require `mutex()` to be held.
  base::sqlite::Database& database() { return db_; }
  bool poisoned() const { return poisoned_; }
  void mark_poisoned() { poisoned_ = true; }

 private:
  std::mutex mutex_;
  base::sqlite::Database db_;  // guarded by mutex_
  bool poisoned_ = false;      // guarded by mutex_
};

// The data directory's "session_record.db".
std::filesystem::path token_usage_db_path();

// Creates the data directory when missing, opens (or creates) the database with WAL, synchronous
// NORMAL, foreign keys and the 5000 ms busy timeout, and creates any missing table and index.
// Each step's failure is returned.
base::Result<std::unique_ptr<TokenDb>> open_token_usage_db();
// The same for a given file (its parent directory is created when missing).
base::Result<std::unique_ptr<TokenDb>> open_token_usage_db_at(const std::filesystem::path& path);

// The row for a finished request: figures from `request`, a new request id, the time now.
TokenUsageRecord build_token_usage_record(const UsageIdentity& identity, const TokenStatsRecord& request);

// Writes the record and, when it was new, adds it to the device and model totals (a total whose
// clear-usage time is set starts again from this request), in one transaction.
base::Result<void> write_token_usage(base::sqlite::Database& db, const TokenUsageRecord& record);

// Builds the record, opens the database into `db_slot` when it is empty (a failure is logged as
// "Failed to open token db: {}" and retried by the next call), writes it (a failure is logged as
// "Failed to insert token record: {}") and returns the record whatever happened.
TokenUsageRecord record_token_usage(std::unique_ptr<TokenDb>& db_slot, const UsageIdentity& identity,
                                    const TokenStatsRecord& request);

using base::runtime::unix_time_ms;

}  // namespace libdrov::llm::billing
