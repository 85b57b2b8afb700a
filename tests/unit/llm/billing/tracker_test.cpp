/*
 * Exercises the path of one request's token figures: an identity and raw counts become a computed
 * record, which is written as a request row and added to one device row and one model row. The
 * record tests are pure computation, while the TrackerTest cases run on a real database under a
 * private HOME and check it from outside with the sqlite3 tool. A slot passed to
 * record_token_usage starts empty, is filled by the first successful open and is reused by later
 * calls. Failed writes must leave no partial rows and still hand the caller a record.
 */
#include "llm/billing/tracker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/sqlite/connection_pool.h"
#include "base/uuid.h"
#include "support/log_child.h"
#include "support/sqlite_cli.h"

namespace libdrov::llm::billing {
namespace {

namespace fs = std::filesystem;
using testing::sqlite3_query;

// Arguments are positional and of one integer type, so a swap compiles silently: cached comes
// before output, and cache creation comes last. Fields not set here keep their defaults.
TokenStatsRecord request(std::uint32_t in, std::uint32_t cached, std::uint32_t out, std::uint32_t thinking,
                         std::uint32_t creation, bool estimated) {
  TokenStatsRecord r;
  r.input_tokens = in;
  r.input_cached_tokens = cached;
  r.output_tokens = out;
  r.output_thinking_tokens = thinking;
  r.cache_creation_input_tokens = creation;
  r.is_estimated = estimated;
  return r;
}

// Leaves the prices at their defaults, which the expected figures below take as 1 for new input,
// cache writes and output, and 0.25 for cached input.
UsageIdentity identity(std::string model = "model-a",
                       std::string device = "0123456789abcdef0123456789abcdef") {
  return UsageIdentity{.question_id = "q-1",
                       .session_id = "s-1",
                       .device_id = std::move(device),
                       .provider_id = "prov",
                       .model_name = std::move(model)};
}

// Checks more than the shape: the third group must start with the version digit 4, and the fourth
// with 8, 9, a or b, the variant bits. Uppercase hex is refused.
bool is_uuid_v4(const std::string& text) {
  static const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(text, kUuid);
}

// Points HOME at a fresh directory for one test, so the data directory is its own.
class TrackerTest : public ::testing::Test {
 protected:
  // The old HOME is copied before it is replaced, so that TearDown can put it back for tests that
  // run later in the same process.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    home_ = fs::temp_directory_path() / (std::string("tracker.") + info->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    old_home_ = std::getenv("HOME");
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override { ::setenv("HOME", old_home_.c_str(), 1); }

  // Spelled out by hand instead of asking token_usage_db_path, so that the schema test can compare
  // the two and a moved database is noticed.
  fs::path db_path() const { return home_ / "Library/Application Support/drovane/data/session_record.db"; }

  fs::path home_;
  std::string old_home_;
};

TEST(TokenUsageRecord, FiguresAreComputedFromTheRequest) {
  struct Row {
    const char* name;
    TokenStatsRecord request;
    UsageIdentity identity;
    TokenUsageRecord expected;  // request_id and timestamp_ms are checked apart
  };
  // Builds the expected record for the default identity. Effective output is set equal to plain
  // output, and the server fields stay unset unless a row fills them in afterwards.
  auto expected = [](std::uint32_t in, std::uint32_t cached, std::uint32_t fresh, std::uint32_t out,
                     std::uint32_t thinking, std::uint32_t creation, std::uint32_t effective_in, double cost,
                     double savings, double hit_rate, std::uint8_t estimated) {
    TokenUsageRecord r;
    r.question_id = "q-1";
    r.session_id = "s-1";
    r.provider_id = "prov";
    r.model_name = "model-a";
    r.device_id = "0123456789abcdef0123456789abcdef";
    r.input_tokens = in;
    r.input_cached_tokens = cached;
    r.input_new_tokens = fresh;
    r.output_tokens = out;
    r.output_thinking_tokens = thinking;
    r.cache_creation_tokens = creation;
    r.effective_input_tokens = effective_in;
    r.effective_output_tokens = out;
    r.api_cost = cost;
    r.cache_savings = savings;
    r.cache_hit_rate = hit_rate;
    r.is_estimated = estimated;
    return r;
  };
  // Four different weights, so that a price applied to the wrong count changes the expected cost.
  UsageIdentity weighted = identity();
  weighted.price_input = 3.0;
  weighted.price_cached = 0.5;
  weighted.price_cache_write = 3.75;
  weighted.price_output = 15.0;
  TokenStatsRecord with_server = request(10, 0, 2, 0, 0, true);
  with_server.response_id = "resp";
  with_server.server_model = "srv-model";
  with_server.system_fingerprint = "fp";
  with_server.server_created = 1700000000;
  TokenUsageRecord expected_server = expected(10, 0, 10, 2, 0, 0, 10, 12.0, 0.0, 0.0, 1);
  expected_server.response_id = "resp";
  expected_server.server_model = "srv-model";
  expected_server.system_fingerprint = "fp";
  expected_server.server_created = 1700000000;

  // First row: 1000 - 250 = 750 new tokens, 750 + 100 = 850 effective, cost 750 + 250 × 0.25 + 100
  // + 40 = 952.5, savings 250 × (1 - 0.25) = 187.5. With 30 cached out of 10, new input stops at 0
  // instead of wrapping, yet the hit rate is not capped and reads 300. In the weighted row,
  // savings are 100 × (1 - 0.5) = 50, not scaled by the input price of 3. In the last row the
  // integer sum stops at 4294967295, while the cost, a double, goes on to 4294967305.
  const std::vector<Row> rows = {
      {"cached and cache creation with the default weights", request(1000, 250, 40, 8, 100, false),
       identity(), expected(1000, 250, 750, 40, 8, 100, 850, 750 + 62.5 + 100 + 40, 187.5, 25.0, 0)},
      {"input zero has no hit rate", request(0, 0, 5, 0, 0, false), identity(),
       expected(0, 0, 0, 5, 0, 0, 0, 5.0, 0.0, 0.0, 0)},
      {"more cached than input leaves no new input", request(10, 30, 0, 0, 0, false), identity(),
       expected(10, 30, 0, 0, 0, 0, 0, 7.5, 22.5, 300.0, 0)},
      {"weights of the agent", request(200, 100, 10, 0, 20, false), weighted,
       expected(200, 100, 100, 10, 0, 20, 120, 300 + 50 + 75 + 150, 50.0, 50.0, 0)},
      {"server texts and the estimated flag are kept", with_server, identity(), expected_server},
      {"effective input saturates", request(4'294'967'295u, 0, 0, 0, 10, true), identity(),
       expected(4'294'967'295u, 0, 4'294'967'295u, 0, 0, 10, 4'294'967'295u, 4294967305.0, 0.0, 0.0, 1)},
  };
  for (const Row& row : rows) {
    // The record takes its time from the clock, so it can only be bounded by readings made just
    // before and just after the build.
    const std::uint64_t before = unix_time_ms();
    TokenUsageRecord got = build_token_usage_record(row.identity, row.request);
    const std::uint64_t after = unix_time_ms();
    EXPECT_TRUE(is_uuid_v4(got.request_id)) << row.name << ": " << got.request_id;
    EXPECT_TRUE(got.timestamp_ms >= before && got.timestamp_ms <= after) << row.name;
    // The random id and the time were checked above. Blanking them lets one comparison cover the
    // remaining fields, including those a row expects to stay unset.
    got.request_id.clear();
    got.timestamp_ms = 0;
    EXPECT_EQ(got, row.expected) << row.name;
  }
}

TEST(TokenUsageRecord, RequestIdsAreFreshVersionFourUuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = base::new_uuid_v4();
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
  // All ones and all zeros show that just the version and variant bits are forced: f becomes 4 and
  // b in the first case, 0 becomes 4 and 8 in the second, and the other digits pass through.
  base::UuidBytes ones;
  ones.fill(0xFF);
  EXPECT_EQ(base::uuid_hyphenated(base::as_uuid_v4(ones)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(base::uuid_simple(base::as_uuid_v4(base::UuidBytes{})), "00000000000040008000000000000000");
}

TEST_F(TrackerTest, OpeningCreatesTheSchemaOnceWithItsSettings) {
  // The second pass must succeed on a database that already has its tables and indexes.
  for (int i = 0; i < 2; ++i) {
    auto db = open_token_usage_db();
    ASSERT_TRUE(db) << db.error().chain();
  }
  EXPECT_EQ(token_usage_db_path(), db_path());
  // The filter drops SQLite's internal objects, such as the automatic indexes behind text primary
  // keys, whose names start with sqlite_.
  EXPECT_EQ(sqlite3_query(db_path(),
                          "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                          "ORDER BY type, name"),
            "index|idx_request_tokens_detail_clear_usage\n"
            "index|idx_request_tokens_detail_device_ts\n"
            "index|idx_request_tokens_detail_model\n"
            "index|idx_request_tokens_detail_provider\n"
            "index|idx_request_tokens_detail_session_ts\n"
            "table|device_dim_token_stats\n"
            "table|model_dim_token_stats\n"
            "table|request_tokens_detail\n");
  // WAL mode is stored in the database file, which is why a separate connection can observe it.
  EXPECT_EQ(sqlite3_query(db_path(), "PRAGMA journal_mode"), "wal\n");
  // The key shows notnull 0 because SQLite does not imply NOT NULL for a text primary key. The
  // clear marker has to be nullable, since NULL means not cleared.
  EXPECT_EQ(
      sqlite3_query(db_path(),
                    "SELECT name, type, \"notnull\", pk FROM pragma_table_info("
                    "'device_dim_token_stats')"),
      "device_id|TEXT|0|1\ninput_total|INTEGER|1|0\noutput_total|INTEGER|1|0\n"
      "input_cache_read_total|INTEGER|1|0\ninput_cache_write_total|INTEGER|1|0\n"
      "output_cache_total|INTEGER|1|0\nupdated_at_ms|INTEGER|1|0\nclear_usage_timestamp_ms|INTEGER|0|0\n");
  // Pins the column order as well as types and nullability; device_id and the clear marker stand
  // at the end.
  EXPECT_EQ(
      sqlite3_query(db_path(),
                    "SELECT group_concat(name || ':' || type || ':' || \"notnull\", ',') "
                    "FROM pragma_table_info('request_tokens_detail')"),
      "request_id:TEXT:0,timestamp_ms:INTEGER:1,question_id:TEXT:1,session_id:TEXT:1,provider_id:TEXT:1,"
      "model_name:TEXT:1,input_tokens:INTEGER:1,input_cached_tokens:INTEGER:1,input_new_tokens:INTEGER:1,"
      "output_tokens:INTEGER:1,output_thinking_tokens:INTEGER:1,cache_creation_tokens:INTEGER:1,"
      "effective_input_tokens:INTEGER:1,effective_output_tokens:INTEGER:1,api_cost:REAL:1,"
      "cache_savings:REAL:1,cache_hit_rate:REAL:1,is_estimated:INTEGER:1,response_id:TEXT:0,"
      "server_model:TEXT:0,system_fingerprint:TEXT:0,server_created:INTEGER:0,device_id:TEXT:1,"
      "clear_usage_timestamp_ms:INTEGER:0\n");
}

TEST_F(TrackerTest, EachRequestIsARowAndAddsToItsDeviceAndModel) {
  std::unique_ptr<TokenDb> slot;
  TokenStatsRecord first = request(1000, 250, 40, 8, 100, false);
  first.response_id = "resp-1";
  first.server_created = 1700000000;
  const TokenUsageRecord a = record_token_usage(slot, identity("model-a"), first);
  // The first call opened the database and left the connection in the slot for the next two.
  ASSERT_NE(slot, nullptr);
  const TokenUsageRecord b = record_token_usage(slot, identity("model-b"), request(10, 0, 2, 0, 0, true));
  const TokenUsageRecord c =
      record_token_usage(slot, identity("model-a"), request(300, 100, 30, 0, 0, false));

  // Sorting by input gives a, c, b, not the order of writing. quote tells a missing server field
  // (NULL) from an empty text.
  EXPECT_EQ(sqlite3_query(db_path(),
                          "SELECT request_id, timestamp_ms, question_id, session_id, provider_id, "
                          "model_name, input_tokens, input_cached_tokens, input_new_tokens, "
                          "output_tokens, output_thinking_tokens, cache_creation_tokens, "
                          "effective_input_tokens, effective_output_tokens, api_cost, cache_savings, "
                          "cache_hit_rate, is_estimated, quote(response_id), quote(server_model), "
                          "quote(system_fingerprint), quote(server_created), device_id, "
                          "quote(clear_usage_timestamp_ms) FROM request_tokens_detail "
                          "ORDER BY input_tokens DESC"),
            a.request_id + "|" + std::to_string(a.timestamp_ms) +
                "|q-1|s-1|prov|model-a|1000|250|750|40|8|100|850|40|952.5|187.5|25.0|0|'resp-1'|NULL|NULL|"
                "1700000000|0123456789abcdef0123456789abcdef|NULL\n" +
                c.request_id + "|" + std::to_string(c.timestamp_ms) +
                "|q-1|s-1|prov|model-a|300|100|200|30|0|0|200|30|255.0|75.0|33.3333333333333|0|NULL|NULL|"
                "NULL|NULL|0123456789abcdef0123456789abcdef|NULL\n" +
                b.request_id + "|" + std::to_string(b.timestamp_ms) +
                "|q-1|s-1|prov|model-b|10|0|10|2|0|0|10|2|12.0|0.0|0.0|1|NULL|NULL|NULL|NULL|"
                "0123456789abcdef0123456789abcdef|NULL\n");
  // input_total adds up new input, not raw input: 750 + 10 + 200 = 960, where the raw counts would
  // give 1310. Cached tokens go to the read total instead, 250 + 100 = 350, and cache creation to
  // the write total.
  EXPECT_EQ(sqlite3_query(db_path(),
                          "SELECT device_id, input_total, output_total, input_cache_read_total, "
                          "input_cache_write_total, output_cache_total, "
                          "quote(clear_usage_timestamp_ms) FROM device_dim_token_stats"),
            "0123456789abcdef0123456789abcdef|960|72|350|100|0|NULL\n");
  EXPECT_EQ(sqlite3_query(db_path(),
                          "SELECT model_name, input_total, output_total, input_cache_read_total, "
                          "input_cache_write_total, output_cache_total, "
                          "quote(clear_usage_timestamp_ms) FROM model_dim_token_stats ORDER BY 1"),
            "model-a|950|70|350|100|0|NULL\nmodel-b|10|2|0|0|0|NULL\n");
  // The row's update time must be no older than the last request, so a stamp left over from the
  // first write would not do if the clock had moved on.
  EXPECT_EQ(sqlite3_query(db_path(), "SELECT count(*) FROM device_dim_token_stats WHERE updated_at_ms >= " +
                                         std::to_string(c.timestamp_ms)),
            "1\n");
}

TEST_F(TrackerTest, AClearedTotalStartsAgainFromTheNextRequest) {
  std::unique_ptr<TokenDb> slot;
  record_token_usage(slot, identity("model-a"), request(100, 10, 20, 0, 5, false));
  // Marks just the device row, and from outside the kept connection, so the next write has to
  // notice a change it did not make itself.
  ASSERT_EQ(sqlite3_query(db_path(), "UPDATE device_dim_token_stats SET clear_usage_timestamp_ms = 123"), "");
  // On a marked row the new figures replace the totals and the marker goes back to NULL: new input
  // is 40 - 4 = 36, not 90 + 36 = 126.
  record_token_usage(slot, identity("model-a"), request(40, 4, 8, 0, 2, false));
  EXPECT_EQ(sqlite3_query(db_path(),
                          "SELECT input_total, output_total, input_cache_read_total, "
                          "input_cache_write_total, quote(clear_usage_timestamp_ms) "
                          "FROM device_dim_token_stats"),
            "36|8|4|2|NULL\n");
  // The model row was not cleared, so it kept adding up.
  EXPECT_EQ(sqlite3_query(db_path(),
                          "SELECT input_total, output_total, input_cache_read_total, "
                          "input_cache_write_total, quote(clear_usage_timestamp_ms) "
                          "FROM model_dim_token_stats"),
            "126|28|14|7|NULL\n");
  // With the marker gone, the row adds up again, 36 + 1 = 37. Had it stayed set, this request
  // would have restarted the total at 1.
  record_token_usage(slot, identity("model-a"), request(1, 0, 1, 0, 0, false));
  EXPECT_EQ(sqlite3_query(db_path(), "SELECT input_total, output_total FROM device_dim_token_stats"),
            "37|9\n");
}

TEST_F(TrackerTest, ADuplicateRequestIdChangesNothingAndCommits) {
  auto db = open_token_usage_db();
  ASSERT_TRUE(db) << db.error().chain();
  const TokenUsageRecord record = build_token_usage_record(identity(), request(100, 0, 10, 0, 0, false));
  ASSERT_TRUE(write_token_usage((*db)->database(), record));
  // Same request_id but different figures, so an overwritten row or a second addition to the
  // totals would show up as 999 or 1099.
  TokenUsageRecord again = record;
  again.input_tokens = 999;
  again.input_new_tokens = 999;
  // A duplicate counts as success. The transaction must still be closed, or the connection would
  // carry it into its next write.
  EXPECT_TRUE(write_token_usage((*db)->database(), again));
  EXPECT_FALSE((*db)->database().in_transaction());
  EXPECT_EQ(sqlite3_query(db_path(), "SELECT count(*), max(input_tokens) FROM request_tokens_detail"),
            "1|100\n");
  EXPECT_EQ(sqlite3_query(db_path(),
                          "SELECT input_total, output_total FROM device_dim_token_stats UNION ALL "
                          "SELECT input_total, output_total FROM model_dim_token_stats"),
            "100|10\n100|10\n");
}

TEST_F(TrackerTest, APoisonedConnectionWritesNothing) {
  auto db = open_token_usage_db();
  ASSERT_TRUE(db);
  // Moved into a slot so that record_token_usage meets an existing, already poisoned connection
  // instead of opening one.
  std::unique_ptr<TokenDb> slot = *std::move(db);
  slot->mark_poisoned();
  const TokenUsageRecord record = record_token_usage(slot, identity(), request(5, 0, 1, 0, 0, false));
  // The caller still gets the computed record even though nothing is stored.
  EXPECT_EQ(record.input_tokens, 5u);
  EXPECT_EQ(sqlite3_query(db_path(), "SELECT count(*) FROM request_tokens_detail"), "0\n");
}

TEST_F(TrackerTest, AKeptConnectionWritesOnAfterAFailedWriteAndIsPooledWhenDropped) {
  std::unique_ptr<TokenDb> slot;
  record_token_usage(slot, identity("model-a"), request(100, 0, 10, 0, 0, false));
  ASSERT_NE(slot, nullptr);
  // Made after the first write: the connection's kept statements meet a schema they were not
  // prepared for, and the one write it refuses fails midway, after the device totals ran.
  ASSERT_EQ(sqlite3_query(db_path(),
                          "CREATE TRIGGER refuse BEFORE INSERT ON model_dim_token_stats "
                          "WHEN NEW.model_name = 'model-x' BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            "");
  record_token_usage(slot, identity("model-x"), request(7, 0, 7, 0, 0, false));
  // Goes through the same connection right after the refused write, so a transaction left open by
  // the failure would be exposed here.
  record_token_usage(slot, identity("model-b"), request(1, 0, 1, 0, 0, false));
  {
    // The connection is inspected under its mutex. The inner scope releases the lock before the
    // reset below drops the object that owns the mutex.
    std::lock_guard lock(slot->mutex());
    EXPECT_FALSE(slot->database().in_transaction());
  }
  // The model-x request row is gone, and the device total is 100 + 1 = 101, not 108, so the
  // rollback covered both statements that ran before the trigger.
  EXPECT_EQ(sqlite3_query(db_path(), "SELECT group_concat(model_name) FROM request_tokens_detail"),
            "model-a,model-b\n");
  EXPECT_EQ(sqlite3_query(db_path(), "SELECT input_total, output_total FROM device_dim_token_stats"),
            "101|11\n");
  // Dropping the handle returns the connection to the pool for this path; a rolled-back write does
  // not disqualify it.
  slot.reset();
  EXPECT_EQ(base::sqlite::idle_count(db_path()), 1u);
}

TEST_F(TrackerTest, FailuresAreLoggedAndNeverStopTheCaller) {
  struct Row {
    const char* name;
    // Breaks the case's home directory before any database is opened in it.
    std::function<void(const fs::path& home)> prepare;
    std::vector<std::string> expected_prefixes;  // one per request
    std::string rows_after;  // request rows counted by the sqlite3 tool, or "" for no file
  };
  const fs::path data = "Library/Application Support/drovane/data";
  // A regular file in place of a directory blocks creation whatever the user's permissions. 4096
  // bytes of x lack the SQLite header, so the open is refused. In the third case the one-column
  // table already exists, so the open succeeds and the failure comes later, when the totals are
  // written; the count of 0 shows that the request row did not survive.
  const std::vector<Row> rows = {
      {"an unwritable data directory",
       [](const fs::path& home) {
         fs::create_directories(home / "Library");
         std::ofstream(home / "Library/Application Support") << "a file where the directory should be";
       },
       {"WARN | Failed to open token db: Failed to create parent dir: ",
        "WARN | Failed to open token db: Failed to create parent dir: "},
       ""},
      {"a database that is not one",
       [data](const fs::path& home) {
         fs::create_directories(home / data);
         std::ofstream(home / data / "session_record.db") << std::string(4096, 'x');
       },
       {"WARN | Failed to open token db: file is not a database",
        "WARN | Failed to open token db: file is not a database"},
       ""},
      {"a totals table of another shape rolls the row back",
       [data](const fs::path& home) {
         fs::create_directories(home / data);
         sqlite3_query(home / data / "session_record.db",
                       "CREATE TABLE device_dim_token_stats (device_id TEXT)");
       },
       {"WARN | Failed to insert token record: ", "WARN | Failed to insert token record: "},
       "0\n"},
  };
  for (const Row& row : rows) {
    const fs::path home = home_ / "cases" / row.name;
    row.prepare(home);
    // The callback reports through its return value, which is checked as the exit status below.
    // Both requests share one slot and each must log its own warning, so a failed open is tried
    // again on the next request.
    const auto log = testing::run_with_sdk_log(home, [] {
      std::unique_ptr<TokenDb> slot;
      for (std::uint32_t i = 1; i <= 2; ++i) {
        const TokenUsageRecord record = record_token_usage(slot, identity(), request(i, 0, i, 0, 0, false));
        // i differs per request and is never 0, so a default record or one kept from the previous
        // round would not match.
        if (record.input_tokens != i || record.request_id.empty()) return 1;
      }
      return 0;
    });
    EXPECT_EQ(log.exit_status, 0) << row.name;
    ASSERT_EQ(log.records.size(), row.expected_prefixes.size()) << row.name;
    // Compares just the start of each line, because what follows the prefix is detail the table
    // does not fix.
    for (std::size_t i = 0; i < log.records.size(); ++i) {
      EXPECT_EQ(log.records[i].substr(0, row.expected_prefixes[i].size()), row.expected_prefixes[i])
          << row.name << ": " << log.records[i];
    }
    // Skipped for the first two cases, where there is no usable database to count in.
    if (!row.rows_after.empty()) {
      EXPECT_EQ(
          sqlite3_query(home / data / "session_record.db", "SELECT count(*) FROM request_tokens_detail"),
          row.rows_after)
          << row.name;
    }
  }
}

}  // namespace
}  // namespace libdrov::llm::billing
