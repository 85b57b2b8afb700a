// The running totals the front end reads and their clear marker: one transaction for the three
// tables (a trigger injects a failure in the last), the first clear time kept, the cache total
// saturating, and a stored value that is not an integer refused.
#include "llm/billing/token_totals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "llm/billing/tracker.h"
#include "support/sqlite_cli.h"

namespace libdrov::llm::billing {
namespace {

namespace fs = std::filesystem;
using testing::sqlite3_query;

// Gives each test a database of its own, in a temporary directory named after the test. Removing
// that directory before opening discards rows and triggers left by an earlier run, and the open
// call has to create it again. The database is opened by explicit path, so HOME plays no part.
class TokenTotals : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(dir_);
    auto opened = open_token_usage_db_at(path_);
    ASSERT_TRUE(opened) << opened.error().message;
    db_ = std::move(*opened);
  }
  void record(const std::string& device, const std::string& model, std::uint32_t in, std::uint32_t out) {
    UsageIdentity identity;
    identity.device_id = device;
    identity.model_name = model;
    TokenStatsRecord request;
    request.input_tokens = in;
    request.output_tokens = out;
    ASSERT_TRUE(write_token_usage(db_->database(), build_token_usage_record(identity, request)));
  }
  // Reads the clear markers through the sqlite3 tool, which sees committed data. group_concat
  // skips NULL, so quote turns an unset marker into the visible text NULL.
  std::string markers() {
    return sqlite3_query(
        path_,
        "SELECT (SELECT group_concat(quote(clear_usage_timestamp_ms)) FROM request_tokens_detail), "
        "(SELECT group_concat(quote(clear_usage_timestamp_ms)) FROM device_dim_token_stats), "
        "(SELECT group_concat(quote(clear_usage_timestamp_ms)) FROM model_dim_token_stats);");
  }

  // Must stay declared above path_, whose initializer uses it.
  fs::path dir_ =
      fs::temp_directory_path() /
      ("token-totals-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  fs::path path_ = dir_ / "session_record.db";
  std::unique_ptr<TokenDb> db_;
};

TEST_F(TokenTotals, TotalsOfTheDeviceAndEachModelInNameOrder) {
  record("dev", "zeta", 10, 1);
  record("dev", "Alpha", 20, 2);
  record("dev", "zeta", 5, 1);
  record("other-device", "zeta", 1000, 1);
  // The device sums its own three requests, 10 + 20 + 5 = 35, while the model rows span devices:
  // zeta is 10 + 5 + 1000 = 1015.
  auto totals = read_user_token_totals(db_->database(), "dev");
  ASSERT_TRUE(totals) << totals.error().message;
  EXPECT_EQ(totals->device.key, "dev");
  EXPECT_EQ(totals->device.input_total, 35u);
  EXPECT_EQ(totals->device.output_total, 4u);
  ASSERT_EQ(totals->models.size(), 2u);
  EXPECT_EQ(totals->models[0].key, "Alpha");
  EXPECT_EQ(totals->models[1].input_total, 1015u);

  // An unknown device is no error: it yields a zero row that still carries the requested key.
  auto unknown = read_user_token_totals(db_->database(), "nobody");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->device, TokenTotalsRow{.key = "nobody"});
}

TEST_F(TokenTotals, ClearMarksEverythingOnceAndTheNextRequestStartsAgain) {
  record("dev", "m", 10, 1);
  ASSERT_TRUE(clear_token_records(db_->database(), 111));
  record("dev", "m", 7, 1);  // restarts the totals, adds a fresh request row
  ASSERT_TRUE(clear_token_records(db_->database(), 222));
  // The first request row keeps 111 because the second clear marks just the unmarked row. The
  // device and model rows were reset to NULL by the second request, so they take 222.
  EXPECT_EQ(markers(), "111,222|222|222\n");
  auto cleared = read_user_token_totals(db_->database(), "dev");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->device.input_total, 0u);
  EXPECT_TRUE(cleared->models.empty());
  record("dev", "m", 3, 1);
  EXPECT_EQ(read_user_token_totals(db_->database(), "dev")->device.input_total, 3u);
}

TEST_F(TokenTotals, AFailedClearLeavesEveryTableUnmarked) {
  record("dev", "m", 10, 1);
  // The clear reaches this table after the other two, so NULL in all three afterwards proves that
  // the earlier updates were rolled back.
  sqlite3_query(path_,
                "CREATE TRIGGER refuse BEFORE UPDATE ON model_dim_token_stats "
                "BEGIN SELECT RAISE(ABORT, 'refused clear'); END;");
  auto cleared = clear_token_records(db_->database(), 111);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().message, "refused clear");
  EXPECT_EQ(markers(), "NULL|NULL|NULL\n");
}

TEST_F(TokenTotals, CacheTotalSaturatesAndANonIntegerTotalFails) {
  const TokenTotalsRow big{.input_cache_read_total = std::numeric_limits<std::uint64_t>::max() - 1,
                           .input_cache_write_total = 5};
  // Plain unsigned addition would wrap round to 3 here.
  EXPECT_EQ(big.input_cache_total(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ((TokenTotalsRow{.input_cache_read_total = 2, .input_cache_write_total = 3}.input_cache_total()),
            5u);

  record("dev", "m", 10, 1);
  // SQLite keeps text it cannot convert even in an INTEGER column, so the read meets a Text value
  // and must report it, not count it as zero.
  sqlite3_query(path_, "UPDATE device_dim_token_stats SET output_total = 'many';");
  auto totals = read_user_token_totals(db_->database(), "dev");
  ASSERT_FALSE(totals);
  EXPECT_EQ(totals.error().message, "invalid column type Text at index 2, name output_total");
}

}  // namespace
}  // namespace libdrov::llm::billing
