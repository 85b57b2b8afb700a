/*
 * Runs header and request checks on small tables of input and compares the whole failure text, so
 * rewording a message breaks these tests. A row with empty expected text must be accepted. The
 * last test covers lookup in a header list that holds the same name twice.
 */
#include "base/http/message.h"

#include <gtest/gtest.h>

namespace libdrov::base::http {
namespace {

TEST(ValidateHeader, RefusesControlCharactersAndNonTokenNames) {
  struct Row {
    std::string name;
    std::string header;
    std::string value;
    std::string expected;  // empty: accepted
  };
  const std::string bad_value = "holds a control character other than tab";
  // The messages name the header but never repeat its value. The NUL row passes a length of 3,
  // since a plain literal would end at the NUL and leave just "a". Control bytes in a bad name
  // come back as visible text, such as \x0D for a carriage return.
  const Row rows[] = {
      {"plain", "Authorization", "Bearer sk-123", ""},
      {"tab inside", "X-Note", "a\tb", ""},
      {"empty value", "X-Empty", "", ""},
      {"non-ascii bytes", "X-Name", "caf\xc3\xa9", ""},
      {"line feed", "X-Api-Key", "k\nInjected: 1", "invalid HTTP header value for `X-Api-Key`: " + bad_value},
      {"carriage return", "X-Note", "a\rb", "invalid HTTP header value for `X-Note`: " + bad_value},
      {"nul", "X-Note", std::string("a\0b", 3), "invalid HTTP header value for `X-Note`: " + bad_value},
      {"delete", "X-Note", "a\x7f", "invalid HTTP header value for `X-Note`: " + bad_value},
      {"escape", "X-Note", "\x1b[31m", "invalid HTTP header value for `X-Note`: " + bad_value},
      {"empty name", "", "v", "invalid HTTP header name ``"},
      {"space in name", "X Note", "v", "invalid HTTP header name `X Note`"},
      {"colon in name", "X:Note", "v", "invalid HTTP header name `X:Note`"},
      {"newline in name", "X\r\nY", "v", "invalid HTTP header name `X\\x0D\\x0AY`"},
  };
  for (const Row& row : rows) {
    const Result<void> result = validate_header(row.header, row.value);
    if (row.expected.empty()) {
      // The streamed operands are evaluated only when the expectation fails, so error() is not
      // read on an accepted row.
      EXPECT_TRUE(result.has_value()) << row.name << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value()) << row.name;
      EXPECT_EQ(result.error().message, row.expected) << row.name;
    }
  }
}

TEST(ValidateRequest, ChecksMethodThenHeaders) {
  Request request{"PO ST", "http://127.0.0.1/", {}, ""};
  EXPECT_EQ(validate_request(request).error().message, "invalid HTTP method `PO ST`");
  request.method = "POST";
  // Accept passes, so the failure on Cookie shows that checking goes on past the first header.
  request.headers = {{"Accept", "*/*"}, {"Cookie", "a\n"}};
  EXPECT_EQ(validate_request(request).error().message,
            "invalid HTTP header value for `Cookie`: holds a control character other than tab");
}

TEST(FindHeader, IgnoresCaseAndTakesTheFirst) {
  const Headers headers = {{"Content-Type", "text/plain"}, {"content-type", "application/json"}};
  EXPECT_EQ(find_header(headers, "CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(find_header(headers, "Content-Length"), std::nullopt);
}

}  // namespace
}  // namespace libdrov::base::http
