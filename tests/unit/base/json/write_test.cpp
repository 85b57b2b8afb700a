/*
 * Pins the exact text of the JSON writer: layout, key order, float forms, escapes and the handling
 * of invalid UTF-8. Most expectations come from tables of text made by other JSON writers. The
 * escape tests instead compare with byte_at_a_time, a slow and simple version kept here as the
 * reference. Strings are tried both as values and as object keys.
 */
#include "base/json/write.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.h"
#include "support/fixture_table.h"

namespace libdrov::base::json {
namespace {

// Rows: name, input, Node's JSON.stringify(v, null, 2) in insertion order, and with keys sorted.
TEST(WritePretty, MatchesNodeStringifyForValuesWithoutFloats) {
  const auto rows = testing::read_table("json/write_pretty_node.tsv");
  ASSERT_GT(rows.size(), 10u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 4u) << row[0];
    const std::string input = testing::json_cell(row[1]);
    // nlohmann::json sorts its keys and ordered_json keeps insertion order, so the same input is
    // compared with a different column for each.
    EXPECT_EQ(write_pretty(nlohmann::json::parse(input)), testing::json_cell(row[3])) << row[0];
    EXPECT_EQ(write_pretty(nlohmann::ordered_json::parse(input)), testing::json_cell(row[2])) << row[0];
  }
}

TEST(Write, CompactKeepsTheValuesKeyOrder) {
  const auto ordered = nlohmann::ordered_json::parse(R"({"z":1,"a":{"y":[],"b":{}},"m":"\u00e9"})");
  EXPECT_EQ(write(ordered), "{\"z\":1,\"a\":{\"y\":[],\"b\":{}},\"m\":\"\xC3\xA9\"}");
  EXPECT_EQ(write(nlohmann::json(ordered)), "{\"a\":{\"b\":{},\"y\":[]},\"m\":\"\xC3\xA9\",\"z\":1}");
}

// Rows: f64 or f32, the decimal text, serde_json's text of that number.
TEST(FormatFloat, MatchesSerdeJsonShortestForms) {
  const auto rows = testing::read_table("json/write_floats.tsv");
  ASSERT_GT(rows.size(), 40u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    const std::string& text = row[1];
    if (row[0] == "f64") {
      double d = 0;
      std::from_chars(text.data(), text.data() + text.size(), d);
      EXPECT_EQ(format_f64(d), row[2]) << text;
      EXPECT_EQ(write(nlohmann::json(d)), row[2]) << text;
    } else {
      // Parsed straight to float: going through double and then narrowing would round twice and
      // could land on a neighbouring float.
      float f = 0;
      std::from_chars(text.data(), text.data() + text.size(), f);
      EXPECT_EQ(format_f32(f), row[2]) << text;
    }
  }
}

TEST(FormatFloat, NonFiniteIsNull) {
  const double inf = std::numeric_limits<double>::infinity();
  // JSON has no text for infinities or NaN.
  EXPECT_EQ(write(nlohmann::json::array({inf, -inf, std::nan("")})), "[null,null,null]");
  EXPECT_EQ(format_f32(std::numeric_limits<float>::infinity()), "null");
}

TEST(WidenF32, StoredFieldsPrintTheirOwnShortestText) {
  struct Row {
    float value;
    std::string expected;
  };
  // Floats near 123456789 are 8 apart, so the stored value is 123456792; 123456790 has fewer
  // significant digits and still reads back to it. Converting 0.7f to double directly would print
  // about 0.699999988, which widen_f32 has to avoid.
  const Row rows[] = {{0.7f, "0.7"},
                      {0.1f, "0.1"},
                      {3.4028235e38f, "3.4028235e38"},
                      {1e-7f, "1e-7"},
                      {16777216.0f, "16777216.0"},
                      {123456789.0f, "123456790.0"},
                      {-2.5e-10f, "-2.5e-10"},
                      {0.0f, "0.0"}};
  for (const Row& row : rows) {
    EXPECT_EQ(write(nlohmann::json(widen_f32(row.value))), row.expected) << row.expected;
    EXPECT_EQ(format_f32(row.value), row.expected);
  }
}

// The byte-at-a-time writer the word-at-a-time scan replaced: the escape table over each byte of
// the text, or of its lossy form when the text is not valid UTF-8.
std::string byte_at_a_time(std::string_view text) {
  const std::string valid = unicode::is_valid_utf8(text) ? std::string(text) : unicode::from_utf8_lossy(text);
  std::string out = "\"";
  for (const char c : valid) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass for a control character
    // below.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      static constexpr std::string_view kShort = "btn?fr";
      if (byte >= '\b' && byte <= '\r' && byte != 0x0B) {
        out += '\\';
        out += kShort[byte - '\b'];
      } else {
        out += fmt::format("\\u{:04x}", byte);
      }
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Every kind of byte that ends a plain run, at every offset of the eight-byte steps and at the
// end, alone and after another one, in strings and keys.
TEST(Write, EscapesAndChecksUtf8AtEveryOffset) {
  // The NUL is built by count, since a plain literal would give an empty string. 0x7F and the
  // slash are here because they must pass through unescaped.
  const std::vector<std::string> pieces = {
      std::string(1, '\0'),
      "\x1f",
      "\n",
      "\t",
      "\b",
      "\f",
      "\r",
      "\x0b",
      "\x7f",
      "\"",
      "\\",
      "/",
      "\xC3\xA9",
      "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80",  // valid 2, 3 and 4 bytes
      "\x80",
      "\xC3",
      "\xE2\x82",
      "\xC0\xAF",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "\xFF",  // invalid
  };
  // 26 letters make three steps of eight bytes and a rest of two, so a piece can fall anywhere in
  // a step or in the rest.
  const std::string base = "abcdefghijklmnopqrstuvwxyz";
  for (const std::string& piece : pieces) {
    for (std::size_t at = 0; at <= base.size(); ++at) {
      for (const std::string& second : {std::string(), std::string("\""), std::string("\xC3\xA9")}) {
        std::string text = base;
        text.insert(at, piece);
        // The second piece follows three bytes after the first, or nearer when the text ends
        // sooner. With the first at offset 26 they touch, which puts a cut-off sequence right
        // before a quote or another lead byte.
        text.insert(std::min(text.size(), at + piece.size() + 3), second);
        EXPECT_EQ(write(nlohmann::json(text)), byte_at_a_time(text)) << ::testing::PrintToString(text);
        // Starting from a bracket shows that append_string adds to the text already there.
        std::string out = "[";
        append_string(out, text);
        EXPECT_EQ(out, "[" + byte_at_a_time(text)) << ::testing::PrintToString(text);
        nlohmann::json object = nlohmann::json::object();
        object[text] = 1;
        EXPECT_EQ(write(object), "{" + byte_at_a_time(text) + ":1}") << ::testing::PrintToString(text);
      }
    }
  }
}

// Rows: name, bytes, serde_json's text of String::from_utf8_lossy of them.
TEST(Write, ReplacesInvalidUtf8LikeFromUtf8Lossy) {
  const auto rows = testing::read_table("json/write_lossy.tsv");
  ASSERT_GT(rows.size(), 10u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    const std::string bytes = testing::byte_cell(row[1]);
    const std::string expected = testing::json_cell(row[2]);
    EXPECT_EQ(write(nlohmann::json(bytes)), expected) << row[0];
    nlohmann::json object = nlohmann::json::object();
    // Keys take a separate turn, since invalid bytes in them must be replaced just as in values.
    object[bytes] = 1;
    EXPECT_EQ(write(object), "{" + expected + ":1}") << row[0];
  }
}

}  // namespace
}  // namespace libdrov::base::json
