/*
 * Checks the text of failure messages, from single floats and strings up to the sentences built
 * from name lists and `Found` values. The tests share no state. Apart from one length check, they
 * compare whole strings, so a changed quote, comma or word shows up as a failure.
 */
#include "base/record/failure.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace libdrov::base::record {
namespace {

TEST(RecordFailure, FloatsPrintWithoutExponent) {
  // As Rust's Display prints f64 (the values serde_json shows in "floating point `...`").
  const std::vector<std::pair<double, std::string>> rows = {
      {1.0, "1"},        {1.5, "1.5"},
      {-3.25, "-3.25"},  {1e-7, "0.0000001"},
      {1000.0, "1000"},  {18446744073709551616.0, "18446744073709552000"},
      {0.1, "0.1"},      {-0.0, "-0"},
      {0.0, "0"},        {123456.789, "123456.789"},
      {HUGE_VAL, "inf"},
  };
  for (const auto& [value, text] : rows) EXPECT_EQ(float_text(value), text) << text;
  // Without an exponent, 1e300 is a 1 followed by 300 zeros, hence 301 characters.
  EXPECT_EQ(float_text(1e300).size(), 301u);
}

TEST(RecordFailure, StringsAreQuotedWithEscapes) {
  EXPECT_EQ(quote_text("plain"), "\"plain\"");
  EXPECT_EQ(quote_text("q\"u\\o\n\t\r"), R"("q\"u\\o\n\t\r")");
  // The explicit length 4 keeps the NUL and what follows it; built from the pointer alone, the
  // string would end after `a`.
  EXPECT_EQ(quote_text(std::string("a\0b\x01", 4)), R"("a\0b\u{1}")");
  EXPECT_EQ(quote_text("é"), "\"é\"");
}

TEST(RecordFailure, NameListsByCount) {
  // One array gives three forms: `first(1)` names a single choice, `first(2)` joins two with `or`,
  // and the full three switch to `one of` with commas.
  const std::array<std::string_view, 3> names{"a", "b", "c"};
  EXPECT_EQ(unknown_field("k", std::span(names).first(1)), "unknown field `k`, expected `a`");
  EXPECT_EQ(unknown_field("k", std::span(names).first(2)), "unknown field `k`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("x", names), "unknown variant `x`, expected one of `a`, `b`, `c`");
}

TEST(RecordFailure, FoundValues) {
  EXPECT_EQ(invalid_type(Found::null(), "a string"), "invalid type: null, expected a string");
  EXPECT_EQ(invalid_type(Found::boolean(false), "u32"), "invalid type: boolean `false`, expected u32");
  EXPECT_EQ(invalid_type(Found::sequence(), "struct X"), "invalid type: sequence, expected struct X");
  EXPECT_EQ(invalid_value(Found::signed_integer(-1), "u64"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(invalid_length(5, "struct X with 21 elements"),
            "invalid length 5, expected struct X with 21 elements");
}

}  // namespace
}  // namespace libdrov::base::record
