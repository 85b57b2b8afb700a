#include "base/json/read.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json/write.h"

namespace libdrov::base::json {
namespace {

// A row of a case table generated from serde_json: name, input, "ok" or "err", and the
// compact text of the value or the failure's text. Input and expectation are JSON strings;
// the input's characters are bytes (U+0000-U+00FF), so invalid UTF-8 can be written.
struct OracleRow {
  std::string name;
  std::string input;
  bool ok = false;
  std::string expected;
};

std::string bytes_of(const std::string& latin1_json) {
  const std::string utf8 = nlohmann::json::parse(latin1_json).get<std::string>();
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      bytes.push_back(static_cast<char>(c));
    } else {
      bytes.push_back(static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
    }
  }
  return bytes;
}

std::vector<OracleRow> load(const std::string& file) {
  std::ifstream in(std::string(DROVANE_FIXTURES_DIR) + "/json/" + file);
  std::vector<OracleRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, input, kind, expected;
    std::getline(fields, name, '\t');
    std::getline(fields, input, '\t');
    std::getline(fields, kind, '\t');
    std::getline(fields, expected, '\t');
    rows.push_back({name, bytes_of(input), kind == "ok", nlohmann::json::parse(expected).get<std::string>()});
  }
  return rows;
}

std::string outcome(const Result<nlohmann::json>& r) {
  return r ? "ok " + write(*r) : "err " + r.error().message;
}

void expect_rows(const std::string& file, ReadOptions options) {
  const auto rows = load(file);
  ASSERT_GT(rows.size(), 5u) << file;
  for (const OracleRow& row : rows) {
    EXPECT_EQ(outcome(parse(row.input, options)), (row.ok ? "ok " : "err ") + row.expected) << row.name;
  }
}

TEST(Parse, MatchesSerdeJsonTextsAndPositions) { expect_rows("read_cases.tsv", {}); }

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
