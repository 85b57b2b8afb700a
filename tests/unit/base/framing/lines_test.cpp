/*
 * Checks the decoder that cuts a byte stream into lines ended by LF. The table pairs each input
 * with its lines and failure text and has expect_every_split feed it in pieces; the second test
 * calls feed and finish directly to pin down what happens after an error or the end.
 */
#include "base/framing/lines.h"

#include <gtest/gtest.h>

#include "support/split_feed.h"

namespace libdrov::base::framing {
namespace {

using Lines = libdrov::testing::Decoded<std::string>;

TEST(LineDecoder, EverySplitGivesTheSameLines) {
  struct Row {
    const char* name;
    std::size_t max_line_bytes;
    std::string_view input;
    Lines expected;
  };
  // One CR before the LF is dropped, but a last line without LF keeps its CR. The limit leaves out
  // the LF and counts the CR: with a limit of 4, "abcd\n" passes and "abcd\r\n" fails. An overlong
  // line fails even if its LF never comes.
  const Row rows[] = {
      {"LF", kDefaultMaxLineBytes, "a\nbc\n", {{"a", "bc"}, {}}},
      {"CR LF", kDefaultMaxLineBytes, "a\r\nbc\r\n", {{"a", "bc"}, {}}},
      {"only one CR is stripped", kDefaultMaxLineBytes, "a\r\r\n", {{"a\r"}, {}}},
      {"a lone CR is no line end", kDefaultMaxLineBytes, "a\rb\n", {{"a\rb"}, {}}},
      {"empty lines are lines", kDefaultMaxLineBytes, "\n\r\n\n", {{"", "", ""}, {}}},
      {"last line without LF", kDefaultMaxLineBytes, "a\nb", {{"a", "b"}, {}}},
      {"last line without LF keeps its CR", kDefaultMaxLineBytes, "a\nb\r", {{"a", "b\r"}, {}}},
      {"nothing", kDefaultMaxLineBytes, "", {{}, {}}},
      {"JSON lines pass bytes through",
       kDefaultMaxLineBytes,
       "{\"t\":\"\xC3\xA9\xF0\x9F\x8E\x89\"}\n\xFF\xFE\n{}",
       {{"{\"t\":\"\xC3\xA9\xF0\x9F\x8E\x89\"}", "\xFF\xFE", "{}"}, {}}},
      {"line at the limit", 4, "abcd\nab", {{"abcd", "ab"}, {}}},
      {"the CR counts towards the limit", 4, "ab\nabcd\r\n", {{"ab"}, "line longer than 4 bytes"}},
      {"line over the limit", 4, "ab\nabcde\nab\n", {{"ab"}, "line longer than 4 bytes"}},
      {"unterminated line over the limit", 4, "ab\nabcde", {{"ab"}, "line longer than 4 bytes"}},
  };
  for (const Row& row : rows) {
    libdrov::testing::expect_every_split(LineDecoder(row.max_line_bytes), row.name, row.input, row.expected);
  }
}

TEST(LineDecoder, FailureAndEndAreFinal) {
  LineDecoder decoder(4);
  std::vector<std::string> out;
  ASSERT_FALSE(decoder.feed("abcdef", out).has_value());
  // A good line after the failure gets the old error and adds nothing to `out`, which the second
  // decoder then reuses empty.
  const Result<void> again = decoder.feed("a\n", out);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "line longer than 4 bytes");
  EXPECT_TRUE(out.empty());

  LineDecoder ended;
  ASSERT_TRUE(ended.feed("a", out).has_value());
  ASSERT_TRUE(ended.finish(out).has_value());
  // finish delivers the unterminated "a" once; a second call succeeds without adding it again.
  // Feeding after that is an error.
  ASSERT_TRUE(ended.finish(out).has_value());
  EXPECT_EQ(out, std::vector<std::string>{"a"});
  const Result<void> late = ended.feed("b\n", out);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message, "lines fed after the end of the stream");
}

}  // namespace
}  // namespace libdrov::base::framing
