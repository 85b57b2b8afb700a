#include "messages_client/error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "messages_client/client.h"

namespace libdrov::messages_client {
namespace {

TEST(MessagesApiError, DisplayTexts) {
  const std::vector<std::pair<MessagesApiError, std::string>> rows = {
      {MessagesApiError::http("error sending request for url (x): refused"),
       "HTTP request failed: error sending request for url (x): refused"},
      {MessagesApiError{MessagesApiError::Kind::Json, 0, "expected value"},
       "JSON parse error: expected value"},
      {MessagesApiError::api(400, "x", "invalid_request_error"), "API error (400): x"},
      {MessagesApiError::rate_limit(12, "body not shown"), "Rate limit exceeded. Retry after: Some(12)"},
      {MessagesApiError::rate_limit(std::nullopt, "body"), "Rate limit exceeded. Retry after: None"},
      {MessagesApiError::invalid_request("plain"), "Invalid request: plain"},
      {MessagesApiError::authentication(""), "Authentication failed: "},
      {MessagesApiError::server(529, R"({"type":"error"})"), R"(Server error (529): {"type":"error"})"},
      {MessagesApiError{MessagesApiError::Kind::Network, 0, "down"}, "Network error: down"},
      {MessagesApiError::stream_parse("Transport error: cut"), "Stream parsing error: Transport error: cut"},
  };
  for (const auto& [error, text] : rows) {
    EXPECT_EQ(error.text(), text);
    EXPECT_EQ(error.to_error().message, text);
  }
}

TEST(MessagesApiError, ErrorRecordsReadFromText) {
  auto body = deserialize_api_error_response(
      R"({"type":"error","error":{"message":"bad","type":"invalid_request_error","x":1},"request_id":"r"})");
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, (ApiErrorResponse{"error", {"invalid_request_error", "bad"}}));
  const std::vector<std::pair<std::string, std::string>> failures = {
      {R"({"type":"error","error":{"type":"x"}})", "missing field `message` at line 1 column 36"},
      {R"({"type":"error"})", "missing field `error` at line 1 column 16"},
      {R"({"type":"error","error":"text"})",
       "invalid type: string \"text\", expected struct ApiErrorDetail at line 1 column 30"},
      {R"({"type":"e","type":"e"})", "duplicate field `type` at line 1 column 18"},
      {R"({"type":"error","error":{"type":"x","message":"m"}} x)", "trailing characters at line 1 column 53"},
  };
  for (const auto& [text, expected] : failures) {
    auto read = deserialize_api_error_response(text);
    EXPECT_EQ(read ? std::string("read") : read.error().message, expected) << text;
  }
  EXPECT_EQ(deserialize_stream_error(R"({"type":"a","message":"b","request_id":"r"})").value(),
            (StreamError{"a", "b"}));
  EXPECT_EQ(deserialize_stream_error(R"({"message":"b"})").error().message,
            "missing field `type` at line 1 column 15");
  EXPECT_EQ(deserialize_stream_error(R"({"Type":"a","message":"b"})").error().message,
            "missing field `type` at line 1 column 26");
}

TEST(MessagesApiError, RetryAfterValues) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> rows = {
      {"30", 30},
      {"+30", 30},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"1.5", std::nullopt},
      {"-1", std::nullopt},
      {" 30", std::nullopt},
      {"30 ", std::nullopt},
      {"\t30", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"3\x7f", std::nullopt},
      {"3\xc3\xa9", std::nullopt},
  };
  for (const auto& [value, expected] : rows) EXPECT_EQ(parse_retry_after(value), expected) << value;
}

// The wait a 429 or 503 answer's Retry-After asks for (seconds or an HTTP date) rides along.
MessagesApiError waiting(MessagesApiError error, std::chrono::milliseconds wait) {
  error.wait = wait;
  return error;
}

TEST(MessagesApiError, StatusMapping) {
  struct Row {
    int status;
    base::http::Headers headers;
    std::string body;
    MessagesApiError expected;
  };
  const std::string api_body =
      R"({"type":"error","error":{"type":"invalid_request_error","message":"max_tokens: too big"}})";
  const std::vector<Row> rows = {
      {400, {}, api_body, MessagesApiError::api(400, "max_tokens: too big", "invalid_request_error")},
      {400, {}, "plain text", MessagesApiError::invalid_request("plain text")},
      {400, {}, R"({"type":"error"})", MessagesApiError::invalid_request(R"({"type":"error"})")},
      {400,
       {},
       R"({"type":"error","error":{"type":1,"message":"m"}})",
       MessagesApiError::invalid_request(R"({"type":"error","error":{"type":1,"message":"m"}})")},
      {401, {}, "", MessagesApiError::authentication("")},
      {403, {}, " forbidden\n", MessagesApiError::authentication(" forbidden\n")},
      {429,
       {{"Retry-After", "30"}, {"retry-after", "99"}},
       "slow down",
       waiting(MessagesApiError::rate_limit(30, "slow down"), std::chrono::seconds(30))},
      {429,
       {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}},
       "",
       waiting(MessagesApiError::rate_limit(std::nullopt, ""), std::chrono::seconds(0))},
      {429, {}, "x", MessagesApiError::rate_limit(std::nullopt, "x")},
      {500, {}, "oops", MessagesApiError::server(500, "oops")},
      {500, {{"retry-after", "5"}}, "oops", MessagesApiError::server(500, "oops")},
      {503, {{"retry-after", "5"}}, "", waiting(MessagesApiError::server(503, ""), std::chrono::seconds(5))},
      {599, {}, "", MessagesApiError::server(599, "")},
      {404, {}, api_body, MessagesApiError::api(404, api_body)},
      {418, {}, "teapot", MessagesApiError::api(418, "teapot")},
      {201, {}, "{}", MessagesApiError::api(201, "{}")},
      {302, {{"location", "https://elsewhere/"}}, "", MessagesApiError::api(302, "")},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(messages_error_from_parts(row.status, row.headers, row.body), row.expected)
        << row.status << " " << row.body;
  }
}

}  // namespace
}  // namespace libdrov::messages_client
