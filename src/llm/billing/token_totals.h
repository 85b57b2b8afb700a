// What the front end reads and resets of the token-usage database: the running totals of one
// device and of every model, and the clear marker that hides every request row and total so that
// the totals start again from the next recorded request. Rows are never deleted. SQLite's error
// on failure (a total that is not an integer fails as typed_column.h says). Calling thread; the
// caller owns the connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sqlite/database.h"

namespace libdrov::llm::billing {

// One totals row; the stored 64-bit integers taken as unsigned.
struct TokenTotalsRow {
  std::string key;  // the device id or the model name
  std::uint64_t input_total = 0;
  std::uint64_t output_total = 0;
  std::uint64_t input_cache_read_total = 0;
  std::uint64_t input_cache_write_total = 0;
  std::uint64_t output_cache_total = 0;
  std::uint64_t updated_at_ms = 0;
  // Read plus write, stopping at the largest unsigned 64-bit value.
  std::uint64_t input_cache_total() const;
  friend bool operator==(const TokenTotalsRow&, const TokenTotalsRow&) = default;
};

struct UserTokenTotals {
  TokenTotalsRow device;               // all zero with the id when the device has no visible row
  std::vector<TokenTotalsRow> models;  // the visible rows, by model name in byte order
  friend bool operator==(const UserTokenTotals&, const UserTokenTotals&) = default;
};

// Marks every request row and total that is not marked yet with `now_ms`, in one transaction: a
// failure leaves every table as it was.
base::Result<void> clear_token_records(base::sqlite::Database& db, std::int64_t now_ms);

base::Result<UserTokenTotals> read_user_token_totals(base::sqlite::Database& db, std::string_view device_id);

}  // namespace libdrov::llm::billing
