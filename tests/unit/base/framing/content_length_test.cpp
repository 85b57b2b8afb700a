/*
 * Checks the decoder and encoder for messages framed by a Content-Length header. The table feeds
 * whole streams through expect_every_split, pairing the bodies expected with the failure text,
 * where {} means a clean end. Bodies completed before a failure are still expected in the output.
 * Separate tests cover the decoder's state after a failure and the exact bytes that encode writes.
 */
#include "base/framing/content_length.h"

#include <gtest/gtest.h>

#include "support/split_feed.h"

namespace libdrov::base::framing {
namespace {

using Bodies = libdrov::testing::Decoded<std::string>;

// Small enough for the table to step just past each limit: a length of 101 against 100, and a
// header line of 48 bytes against 32.
ContentLengthOptions small_limits() {
  ContentLengthOptions options;
  options.max_body_bytes = 100;
  options.max_header_line_bytes = 32;
  return options;
}

ContentLengthOptions any_case() {
  ContentLengthOptions options;
  options.ignore_name_case = true;
  return options;
}

// A header block ends at an empty line, with CR LF or LF alone. The blank after the colon is part
// of the name that is matched, so "Content-Length:2" counts as missing, not as malformed. If the
// length is given twice, the later one wins: 5 and then 2 reads the two bytes "{}". Header lines
// must be UTF-8, while body bytes may be anything.
TEST(ContentLengthDecoder, EverySplitGivesTheSameBodies) {
  struct Row {
    const char* name;
    ContentLengthOptions options;
    std::string input;
    Bodies expected;
  };
  // encode builds the well-formed input in many rows, so those rows check that it and the decoder
  // agree; the rows with headers written out test the decoder alone.
  const std::string ping = R"({"jsonrpc":"2.0","method":"ping"})";
  const Row rows[] = {
      {"one message", {}, encode(ping), {{ping}, {}}},
      {"messages back to back", {}, encode(ping) + encode("{}") + encode(ping), {{ping, "{}", ping}, {}}},
      {"nothing", {}, "", {{}, {}}},
      {"Content-Type ignored",
       {},
       "Content-Length: 2\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n{}",
       {{"{}"}, {}}},
      {"Content-Type first", {}, "Content-Type: x\r\nContent-Length: 2\r\n\r\n{}", {{"{}"}, {}}},
      {"block ended by LF alone", {}, "Content-Length: 2\r\n\n{}", {{"{}"}, {}}},
      {"LF line ends", {}, "Content-Length: 2\n\n{}", {{"{}"}, {}}},
      {"blanks around the value", {}, "Content-Length:   2 \t\r\n\r\n{}", {{"{}"}, {}}},
      {"plus sign", {}, "Content-Length: +2\r\n\r\n{}", {{"{}"}, {}}},
      {"second length counts", {}, "Content-Length: 5\r\nContent-Length: 2\r\n\r\n{}", {{"{}"}, {}}},
      {"repeated name", {}, "Content-Length: Content-Length: 2\r\n\r\n{}", {{"{}"}, {}}},
      {"zero length gives an empty body", {}, "Content-Length: 0\r\n\r\n" + encode("{}"), {{"", "{}"}, {}}},
      {"body bytes pass through", {}, "Content-Length: 6\r\n\r\na\r\n\r\n\xFF", {{"a\r\n\r\n\xFF"}, {}}},
      {"UTF-8 header value", {}, "X-Name: \xC3\xA9\r\nContent-Length: 2\r\n\r\n\xC3\xA9", {{"\xC3\xA9"}, {}}},
      {"lower case not recognised", {}, "content-length: 2\r\n\r\n{}", {{}, "Missing Content-Length header"}},
      {"lower case accepted on request", any_case(), "content-length: 2\r\n\r\n{}", {{"{}"}, {}}},
      {"no blank after the colon", {}, "Content-Length:2\r\n\r\n{}", {{}, "Missing Content-Length header"}},
      {"no header", {}, encode("{}") + "\r\n{}", {{"{}"}, "Missing Content-Length header"}},
      {"minus sign", {}, "Content-Length: -2\r\n\r\n{}", {{}, "invalid digit found in string"}},
      {"plus alone", {}, "Content-Length: +\r\n\r\n", {{}, "invalid digit found in string"}},
      {"empty value", {}, "Content-Length: \r\n\r\n", {{}, "cannot parse integer from empty string"}},
      {"not a number", {}, "Content-Length: 2x\r\n\r\n{}", {{}, "invalid digit found in string"}},
      {"beyond 64 bits",
       {},
       "Content-Length: 18446744073709551616\r\n\r\n",
       {{}, "number too large to fit in target type"}},
      {"header not UTF-8",
       {},
       "X: \xFF\r\nContent-Length: 2\r\n\r\n{}",
       {{}, "stream did not contain valid UTF-8"}},
      {"overlong UTF-8 in a header", {}, "X: \xC0\xAF\r\n", {{}, "stream did not contain valid UTF-8"}},
      {"body over the limit",
       small_limits(),
       encode("{}") + "Content-Length: 101\r\n\r\n",
       {{"{}"}, "message body of 101 bytes exceeds the limit of 100 bytes"}},
      {"body at the limit", small_limits(), encode(std::string(100, 'x')), {{std::string(100, 'x')}, {}}},
      {"header line over the limit",
       small_limits(),
       "X-Long: " + std::string(40, 'x') + "\r\n",
       {{}, "header line longer than 32 bytes"}},
      {"stream ends inside a body", {}, encode("{}") + "Content-Length: 5\r\n\r\n{}", {{"{}"}, "early eof"}},
      {"stream ends after the headers", {}, "Content-Length: 5\r\n\r\n", {{}, "early eof"}},
      {"stream ends inside the headers",
       {},
       "Content-Length: 5\r\n",
       {{}, "stream ended inside a message header"}},
      {"stream ends inside a header line",
       {},
       encode("{}") + "Content-Len",
       {{"{}"}, "stream ended inside a message header"}},
  };
  // The end of the stream has three outcomes: clean between messages, "early eof" once a body is
  // due, and a header message if any part of a header block has come. A length over the limit
  // fails on the header alone, before any body byte arrives.
  for (const Row& row : rows) {
    libdrov::testing::expect_every_split(ContentLengthDecoder(row.options), row.name, row.input,
                                         row.expected);
  }
}

TEST(ContentLengthDecoder, NothingIsReadAfterAFailure) {
  ContentLengthDecoder decoder;
  std::vector<std::string> out;
  // An empty line with no header before it ends a block that has no length, which is the shortest
  // way to make the decoder fail.
  ASSERT_FALSE(decoder.feed("\r\n", out).has_value());
  // The input is a valid message, yet the first error must come back: after a failure the decoder
  // cannot tell where the next message starts. finish repeats the same error, so a caller that
  // checks only at the end still learns the cause.
  const Result<void> again = decoder.feed(encode("{}"), out);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "Missing Content-Length header");
  const Result<void> end = decoder.finish();
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().message, "Missing Content-Length header");
  EXPECT_TRUE(out.empty());
}

TEST(ContentLengthEncode, WritesOneLengthLineAndTheEmptyLine) {
  const std::string body(52, 'b');
  EXPECT_EQ(encode(body), "Content-Length: 52\r\n\r\n" + body);
  // The length counts bytes, not characters: this single character takes two bytes in UTF-8.
  EXPECT_EQ(encode("\xC3\xA9"), "Content-Length: 2\r\n\r\n\xC3\xA9");
}

}  // namespace
}  // namespace libdrov::base::framing
