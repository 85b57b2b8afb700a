/*
 * Drives the JSON cursor directly, one operation at a time: reading numbers and strings, skipping
 * values, counting depth and reporting places. Results are flattened to one string, either the
 * value or the failure text with its line and column, so each table row pins both. The cursor is
 * stateful: a peek leaves the byte in place, eat() consumes it, and enter() must be paired with
 * leave(). skip_record shows that order for a whole object and is run against a table of expected
 * outcomes.
 */
#include "base/json/cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "support/fixture_table.h"

namespace libdrov::base::json {
namespace {

// A number as "u:N", "i:N", "f:<shortest>" or the failure text, so rows compare one string.
std::string describe(ReadResult<Number> r) {
  if (!r) return r.error().text();
  switch (r->kind) {
    case Number::Kind::Unsigned: return "u:" + std::to_string(r->u);
    case Number::Kind::Signed: return "i:" + std::to_string(r->i);
    case Number::Kind::Float: {
      char buf[64];
      // Seventeen significant digits tell any two doubles apart, so 0.1 is shown as
      // 0.10000000000000001 and a minus zero stays visible as -0.
      const int n = std::snprintf(buf, sizeof buf, "f:%.17g", r->f);
      return std::string(buf, static_cast<std::size_t>(n));
    }
  }
  return "?";
}

struct Row {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(CursorNumber, KindsValuesAndFailures) {
  // Failure columns show how far reading got. In "1e99999999999" the tenth nine, at column 12,
  // already takes the exponent past 2147483647, so reading stops there. A value too small becomes
  // 0, while one too large is a failure unless its digits are zero.
  const Row rows[] = {
      {"zero", "0", "u:0"},
      {"u64 max", "18446744073709551615", "u:18446744073709551615"},
      {"past u64 is a float", "18446744073709551616", "f:1.8446744073709552e+19"},
      {"negative", "-5", "i:-5"},
      {"i64 min", "-9223372036854775808", "i:-9223372036854775808"},
      {"below i64 is a float", "-9223372036854775809", "f:-9.2233720368547758e+18"},
      {"minus zero is a float", "-0", "f:-0"},
      {"fraction", "0.1", "f:0.10000000000000001"},
      {"exponent", "1E+2", "f:100"},
      {"tiny is zero", "1e-400", "f:0"},
      {"huge exponent of zero", "0e99999999999", "f:0"},
      {"overflow", "1e400", "number out of range at line 1 column 5"},
      {"exponent past i32", "1e99999999999", "number out of range at line 1 column 12"},
      {"leading zero", "01", "invalid number at line 1 column 2"},
      {"lone minus", "-", "EOF while parsing a value at line 1 column 1"},
      {"minus letter", "-a", "invalid number at line 1 column 2"},
      {"point without digits", "1.", "EOF while parsing a value at line 1 column 2"},
      {"point then letter", "1.x", "invalid number at line 1 column 3"},
      {"exponent without digits", "1e", "EOF while parsing a value at line 1 column 2"},
      {"exponent then letter", "1e+x", "invalid number at line 1 column 4"},
      // Past u64 the dropped digits are counted in the exponent; a point still needs a digit.
      {"long integer with a fraction", "18446744073709551616.0", "f:1.8446744073709552e+19"},
      {"long integer bare point", "123456789012345678901.", "EOF while parsing a value at line 1 column 22"},
      {"long integer point then letter", "123456789012345678901.x", "invalid number at line 1 column 23"},
  };
  for (const Row& row : rows) {
    Cursor c(row.input);
    EXPECT_EQ(describe(c.parse_number()), row.expected) << row.name;
  }
}

TEST(CursorString, DecodesEscapesAndFailsWhereReadingStopped) {
  const Row rows[] = {
      {"plain", R"(abc")", "abc"},
      {"escapes", R"(\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"bmp escape", R"(\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {"surrogate pair", R"(\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"raw utf8", "\xC3\xA9\"", "\xC3\xA9"},
      {"unterminated", "abc", "EOF while parsing a string at line 1 column 3"},
      {"bad escape", R"(\q")", "invalid escape at line 1 column 2"},
      {"bad hex", R"(\u12x4")", "invalid escape at line 1 column 5"},
      {"short hex", R"(\u12)", "EOF while parsing a string at line 1 column 4"},
      {"lone trailing", R"(\udc00")", "lone leading surrogate in hex escape at line 1 column 6"},
      {"lead then text", R"(\ud800x")", "unexpected end of hex escape at line 1 column 7"},
      {"lead then other escape", R"(\ud800\n")", "unexpected end of hex escape at line 1 column 8"},
      {"lead then bmp", R"(\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 12"},
      {"control character", "a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"invalid utf8", "\xFF\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const Row& row : rows) {
    Cursor c(row.input);
    const auto r = c.parse_string();
    EXPECT_EQ(r ? *r : r.error().text(), row.expected) << row.name;
  }
}

TEST(CursorSkip, SkipsWellFormedValuesAndReportsTheFirstFault) {
  // The number after "ok" is the offset where skipping stopped. In the first row that is 41: one
  // leading space and 40 bytes of object, with the trailing space left unread. Faults may be
  // placed differently from the parsing calls: a lone minus is an invalid number here but an EOF
  // in parse_number(), and a control character inside a string is not counted in the column.
  const Row rows[] = {
      {"nested", R"( {"a":[1,-2.5e3,{"b":null}],"c":"\u0041"} )", "ok 41"},
      {"empty containers", "[[],{}]", "ok 7"},
      {"deep nesting is not limited", std::string(1000, '[') + std::string(1000, ']'), "ok 2000"},
      {"missing comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"key not a string", "{1:2}", "key must be a string at line 1 column 2"},
      {"missing colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"unclosed", "[1,", "EOF while parsing a value at line 1 column 3"},
      {"lone minus", "-", "invalid number at line 1 column 1"},
      {"control char not eaten", "\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
  };
  for (const Row& row : rows) {
    Cursor c(row.input);
    const auto r = c.skip_value();
    EXPECT_EQ(r ? "ok " + std::to_string(c.offset()) : r.error().text(), row.expected) << row.name;
  }
}

// Reads an object of unknown keys the way a record with no fields does: keys read, values
// skipped, the closing brace always looked for before a failure inside is reported.
ReadResult<void> skip_record(Cursor& c) {
  const auto peek = c.peek_non_ws();
  if (peek != '{') return std::unexpected(ReadError{"not an object", std::nullopt});
  // The level is entered while the brace is still unread. If that is refused, there is nothing to
  // leave().
  if (auto r = c.enter(); !r) return r;
  c.eat();
  // Holds the first failure instead of returning it, so that the closing step and leave() below
  // still run.
  ReadResult<void> inner;
  for (bool first = true; inner; first = false) {
    const auto more = c.next_key(first);
    if (!more) {
      inner = std::unexpected(more.error());
    } else if (!*more) {
      break;
    } else {
      // Eats the opening quote that next_key() stopped at, as parse_string() expects to start
      // behind it.
      c.eat();
      if (auto key = c.parse_string(); !key) {
        inner = std::unexpected(key.error());
      } else if (auto colon = c.object_colon(); !colon) {
        inner = colon;
      } else {
        inner = c.skip_value();
      }
    }
  }
  // This may move the cursor even after a failure inside. It has to come before fix_position(),
  // which gives a failure without a place the cursor's current one.
  const auto closed = c.end_object();
  c.leave();
  // The failure inside wins over a missing closing brace.
  if (!inner) return std::unexpected(c.fix_position(inner.error()));
  if (!closed) return closed;
  return c.end();
}

// Rows generated from serde_json reading `{"x": <edited document>, "y" : 1}` into a struct with
// no fields, which ignores every value.
TEST(CursorSkip, MatchesSerdeJsonIgnoringUnknownFields) {
  const auto rows = testing::read_table("json/skip_cases.tsv");
  // Without a lower bound, an empty table would pass with nothing compared.
  ASSERT_GT(rows.size(), 50u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 4u);
    const std::string input = testing::byte_cell(row[1]);
    Cursor c(input);
    const auto r = skip_record(c);
    EXPECT_EQ(r ? "ok" : "err " + r.error().text(),
              row[2] == "ok" ? "ok" : "err " + testing::json_cell(row[3]))
        << row[0];
  }
}

TEST(CursorDepth, RefusesTheLevelThatReachesTheLimit) {
  // With a limit of 3 two levels open and the third is refused. The column is 3 although only two
  // brackets were eaten, because the refused bracket is counted.
  Cursor limited("[[[", 3);
  ASSERT_TRUE(limited.enter());
  limited.eat();
  ASSERT_TRUE(limited.enter());
  limited.eat();
  const auto r = limited.enter();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column 3");
}

TEST(CursorPosition, FixPositionFillsOnlyMissingPlaces) {
  Cursor c("{\n  \"a\": 1}");
  c.eat();
  ASSERT_EQ(c.peek_non_ws(), '"');
  EXPECT_EQ(c.position(), (Position{2, 2}));
  EXPECT_EQ(c.peek_position(), (Position{2, 3}));
  EXPECT_EQ(c.fix_position(ReadError{"missing field `x`", std::nullopt}).text(),
            "missing field `x` at line 2 column 2");
  EXPECT_EQ(c.fix_position(ReadError{"m", Position{1, 1}}).text(), "m at line 1 column 1");
}

// Positions are remembered from one question to the next; each must still be what counting the
// line feeds before it gives, asked in any order as the cursor moves, across line ends.
TEST(CursorPosition, EveryPlaceAgreesWithCountingFromTheStart) {
  const std::string text = "\n{\"a\":\n\n  [1,\r\n 2]}\n\n";
  const auto expected = [&](std::size_t index) {
    index = std::min(index, text.size());
    const std::string_view before = std::string_view(text).substr(0, index);
    const std::size_t feed = before.rfind('\n');
    return Position{1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')),
                    feed == std::string_view::npos ? index : index - feed - 1};
  };
  // A stride of 3 lets the cursor cross several bytes, line feeds included, between two questions,
  // so a remembered place has to catch up by more than one step.
  for (const int stride : {1, 3}) {
    Cursor c(text);
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i % static_cast<std::size_t>(stride) == 0) {
        EXPECT_EQ(c.peek_position(), expected(i + 1)) << "peek at " << i;
        EXPECT_EQ(c.position(), expected(i)) << "at " << i;
        // Asked again because position() in between looks one byte further back.
        EXPECT_EQ(c.peek_position(), expected(i + 1)) << "peek again at " << i;
      }
      c.eat();
    }
  }
}

}  // namespace
}  // namespace libdrov::base::json
