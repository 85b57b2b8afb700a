/*
 * Reads the running totals and hides them, with a null `clear_usage_timestamp_ms` as the mark of a
 * visible row on both sides. Clearing stamps the marker, and both reads then pass over the stamped
 * rows. The device and model queries share one row reader, so their column lists have to stay in
 * step with it.
 */
#include "llm/billing/token_totals.h"

#include <limits>
#include <utility>

#include "base/sqlite/typed_column.h"

namespace libdrov::llm::billing {
namespace {

using base::Result;
using base::sqlite::Database;
using base::sqlite::Statement;

// Each statement takes the time as ?1, which lets one loop bind them all. The WHERE keeps earlier
// stamps: a row cleared at 1000 still says 1000 after a clear at 2000.
constexpr std::string_view kClearStatements[] = {
    "UPDATE request_tokens_detail SET clear_usage_timestamp_ms = ?1 WHERE clear_usage_timestamp_ms IS NULL",
    "UPDATE device_dim_token_stats SET clear_usage_timestamp_ms = ?1 WHERE clear_usage_timestamp_ms IS NULL",
    "UPDATE model_dim_token_stats SET clear_usage_timestamp_ms = ?1 WHERE clear_usage_timestamp_ms IS NULL",
};
constexpr std::string_view kSelectDevice =
    "SELECT device_id, input_total, output_total, input_cache_read_total, input_cache_write_total, "
    "output_cache_total, updated_at_ms FROM device_dim_token_stats WHERE device_id = ?1 AND "
    "clear_usage_timestamp_ms IS NULL";
constexpr std::string_view kSelectModels =
    "SELECT model_name, input_total, output_total, input_cache_read_total, input_cache_write_total, "
    "output_cache_total, updated_at_ms FROM model_dim_token_stats WHERE clear_usage_timestamp_ms IS NULL "
    "ORDER BY model_name";

// Reads by position: column 0 is the key and columns 1 to 6 fill `fields` in order, so column 3
// lands in `input_cache_read_total`. A change to either SELECT list must be made in this array
// too.
Result<TokenTotalsRow> read_totals_row(const Statement& row) {
  TokenTotalsRow totals;
  auto key = base::sqlite::read_text(row, 0);
  if (!key) return std::unexpected(key.error());
  totals.key = std::move(*key);
  std::uint64_t* fields[] = {&totals.input_total,
                             &totals.output_total,
                             &totals.input_cache_read_total,
                             &totals.input_cache_write_total,
                             &totals.output_cache_total,
                             &totals.updated_at_ms};
  for (int column = 1; column <= 6; ++column) {
    auto value = base::sqlite::read_int(row, column);
    if (!value) return std::unexpected(value.error());
    *fields[column - 1] = static_cast<std::uint64_t>(*value);
  }
  return totals;
}

}  // namespace

std::uint64_t TokenTotalsRow::input_cache_total() const {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The room left is compared before adding, because an unsigned sum would wrap to a small number:
  // a read total of kMax - 2 with a write total of 5 gives kMax, not 2.
  return input_cache_read_total > kMax - input_cache_write_total
             ? kMax
             : input_cache_read_total + input_cache_write_total;
}

Result<void> clear_token_records(Database& db, std::int64_t now_ms) {
  // Immediate takes SQLite's write lock at the start, before the first table is touched.
  return base::sqlite::with_transaction(
      db,
      [&]() -> Result<void> {
        for (std::string_view sql : kClearStatements) {
          auto statement = db.prepare(sql);
          if (!statement) return std::unexpected(statement.error());
          if (auto ok = statement->bind(1, now_ms); !ok) return ok;
          if (auto ok = statement->run(); !ok) return ok;
        }
        return {};
      },
      base::sqlite::TransactionKind::Immediate);
}

Result<UserTokenTotals> read_user_token_totals(Database& db, std::string_view device_id) {
  UserTokenTotals totals;
  // Set before the query, so that a device without a visible row still comes back under its own
  // id.
  totals.device.key = std::string(device_id);
  auto device = db.prepare(kSelectDevice);
  if (!device) return std::unexpected(device.error());
  if (auto ok = device->bind(1, device_id); !ok) return std::unexpected(ok.error());
  auto row = device->first_row(read_totals_row);
  if (!row) return std::unexpected(row.error());
  if (*row) totals.device = std::move(**row);
  auto models = db.prepare(kSelectModels);
  if (!models) return std::unexpected(models.error());
  auto rows = models->collect(read_totals_row);
  if (!rows) return std::unexpected(rows.error());
  totals.models = std::move(*rows);
  return totals;
}

}  // namespace libdrov::llm::billing
