#include "base/json/read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/write.h"
#include "support/fixture_table.h"

namespace libdrov::base::json {
namespace {

// Case tables generated from serde_json: name, input (bytes), "ok" or "err", and the compact
// text of the value or the failure's text.
std::string outcome(const Result<nlohmann::json>& r) {
  return r ? "ok " + write(*r) : "err " + r.error().message;
}

void expect_rows(const std::string& file, ReadOptions options) {
  const auto rows = testing::read_table("json/" + file);
  ASSERT_GT(rows.size(), 5u) << file;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 4u) << row[0];
    EXPECT_EQ(outcome(parse(testing::byte_cell(row[1]), options)), row[2] + " " + testing::json_cell(row[3]))
        << row[0];
  }
}

TEST(Parse, MatchesSerdeJsonTextsAndPositions) { expect_rows("read_cases.tsv", {}); }

// Random edits of small documents, ten per outcome, kept where serde_json's value text and
// ours agree (its own float reading can differ from the nearest double in the last digit).
TEST(Parse, MatchesSerdeJsonOnMutatedDocuments) { expect_rows("read_mutations.tsv", {}); }

TEST(Parse, RefusesRepeatedKeysWhenAsked) {
  expect_rows("read_strict_cases.tsv", ReadOptions{.duplicate_keys = DuplicateKeys::Fail});
}

TEST(Parse, KeepsTheNumberKindTheTextWrote) {
  const auto v = parse("[0, 18446744073709551615, -1, -0, 1.0, 1e2, 18446744073709551616]");
  ASSERT_TRUE(v);
  using T = nlohmann::json::value_t;
  std::vector<T> types;
  for (const auto& item : *v) types.push_back(item.type());
  EXPECT_EQ(types, (std::vector<T>{T::number_unsigned, T::number_unsigned, T::number_integer, T::number_float,
                                   T::number_float, T::number_float, T::number_float}));
  EXPECT_EQ(write(*v), "[0,18446744073709551615,-1,-0.0,1.0,100.0,1.8446744073709552e19]");
}

TEST(Parse, RoundsDecimalTextCorrectly) {
  // serde_json's own float reading may be off by one unit in the last place for long inputs; this
  // reader gives the nearest double.
  const auto v = parse("[2.2250738585072011e-308, 0.30000000000000004, 123456789012345678901.5]");
  ASSERT_TRUE(v);
  EXPECT_EQ(write(*v), "[2.225073858507201e-308,0.30000000000000004,1.2345678901234568e20]");
}

TEST(Parse, DeepNestingFailsWithoutExhaustingTheStack) {
  const std::string hostile(1'000'000, '[');
  EXPECT_EQ(outcome(parse(hostile)), "err recursion limit exceeded at line 1 column 128");
  const std::string objects = [] {
    std::string s;
    for (int i = 0; i < 100'000; ++i) s += "{\"k\":";
    return s;
  }();
  EXPECT_EQ(outcome(parse(objects)), "err recursion limit exceeded at line 1 column 636");
}

}  // namespace
}  // namespace libdrov::base::json
