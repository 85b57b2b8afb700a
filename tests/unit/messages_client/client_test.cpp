/*
 * Drives the messages client over real HTTP connections to a loopback server whose handler is set
 * by each test, and compares both what the server recorded and what the caller gets back.
 * messages_create returns one decoded answer or an error, while messages_create_stream returns a
 * stream whose next() is called until it yields nothing. A failed status or a failure to send is
 * reported by the call itself. A fault in the middle of a stream arrives as an item, which drain()
 * turns into text alongside the events.
 */
#include "messages_client/client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/write.h"
#include "support/loopback_server.h"

namespace libdrov::messages_client {
namespace {

using test::Connection;
using test::LoopbackServer;
using test::RecordedRequest;

// The null stop_sequence and the non-ASCII text are there for the round trip: the null member is
// gone when the answer is written again, and the accent survives.
constexpr const char* kResponse =
    R"({"id":"msg_1","type":"message","role":"assistant","content":[{"type":"text","text":"hé"}],"model":"m","stop_reason":"end_turn","stop_sequence":null,"usage":{"input_tokens":3,"output_tokens":2}})";

// The temperature is a float, and the expected body has it as 0.7, not as the longer digits of the
// same value widened to double.
MessagesRequest sample(std::optional<bool> stream) {
  MessagesRequest r;
  r.model = "m";
  r.max_tokens = 16;
  r.messages = {RequestMessage{Role::User, {ContentBlock{TextContent{"hi"}}}}};
  r.temperature = 0.7f;
  r.stream = stream;
  return r;
}

// This is the exact text of sample() on the wire, member order included, so a change to either
// must be matched in the other.
std::string body_with_stream(bool stream) {
  return std::string(
             R"({"model":"m","max_tokens":16,"messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],"temperature":0.7,"stream":)") +
         (stream ? "true" : "false") + "}";
}

// An error becomes text with the prefix "error: ", so events and errors can be compared in one
// list in the order they came.
std::string item_text(const StreamItem& item) {
  return item ? base::json::write(serialize_stream_event(*item)) : "error: " + item.error().text();
}

// next() has two layers: an empty optional is the end, while a present item may itself hold an
// error. Errors therefore do not stop the loop, and one more call afterwards confirms that the end
// is stable.
std::vector<std::string> drain(MessagesEventStream& stream) {
  std::vector<std::string> items;
  while (auto item = stream.next()) items.push_back(item_text(*item));
  EXPECT_FALSE(stream.next().has_value()) << "the end repeats";
  return items;
}

class MessagesClientTest : public ::testing::Test {
 protected:
  // A proxy named in the environment could otherwise receive the requests meant for the loopback
  // server.
  static void SetUpTestSuite() { test::clear_proxy_environment(); }
};

TEST_F(MessagesClientTest, EndpointIsTheCompiledInHost) {
  EXPECT_TRUE(messages_origin().starts_with("https://"));
  EXPECT_EQ(messages_endpoint(), messages_origin() + "/v1/messages");
  const MessagesClient client = messages_client_new("k");
  EXPECT_EQ(client.endpoint(), messages_endpoint());
  EXPECT_EQ(client.version(), "2023-06-01");
}

TEST_F(MessagesClientTest, SendsHeadersAndForcesTheStreamMember) {
  // The handler picks the kind of answer from the body it receives, so a client that sent the
  // wrong stream value would get an answer its call cannot read.
  LoopbackServer server(test::each_request([](const RecordedRequest& r, Connection& c) {
    if (r.body.find(R"("stream":true)") != std::string::npos) {
      c.begin_event_stream();
      c.write_event(R"({"type":"message_stop"})", "message_stop");
      c.end_chunked();
    } else {
      c.respond_json(200, kResponse);
    }
  }));
  // The blank and the tab inside the key must reach the header as they are, neither trimmed nor
  // folded.
  const MessagesClient client("sk-test \t key", server.url("/v1/messages"));
  // Whatever the caller asked for, the function called decides: messages_create sends false and
  // messages_create_stream sends true, even for a request that says the opposite.
  const std::vector<std::optional<bool>> asked = {std::nullopt, true, false};
  for (const auto& stream : asked) {
    auto single = messages_create(client, sample(stream));
    ASSERT_TRUE(single) << single.error().text();
    EXPECT_EQ(
        base::json::write(serialize_messages_response(*single)),
        R"({"content":[{"text":"hé","type":"text"}],"id":"msg_1","model":"m","role":"assistant","stop_reason":"end_turn","type":"message","usage":{"input_tokens":3,"output_tokens":2}})");
    auto streamed = messages_create_stream(client, sample(stream));
    ASSERT_TRUE(streamed) << streamed.error().text();
    EXPECT_EQ(drain(*streamed), std::vector<std::string>{R"({"type":"message_stop"})"});
  }
  const auto requests = server.requests();
  // Three settings with two calls each give six requests. Even indexes are the single calls and
  // odd ones the streamed calls, which the body comparison below relies on.
  ASSERT_EQ(requests.size(), 6u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const RecordedRequest& r = requests[i];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/messages");
    EXPECT_EQ(r.body, body_with_stream(i % 2 == 1)) << i;
    // Ours in this order, the key unchanged.
    std::vector<base::http::Header> ours;
    // Headers that the HTTP layer adds for itself are left out, so only the presence and order of
    // these three are fixed.
    for (const auto& h : r.headers) {
      if (h.name == "x-api-key" || h.name == "anthropic-version" || h.name == "content-type")
        ours.push_back(h);
    }
    EXPECT_EQ(ours, (base::http::Headers{{"x-api-key", "sk-test \t key"},
                                         {"anthropic-version", "2023-06-01"},
                                         {"content-type", "application/json"}}));
    EXPECT_FALSE(r.header("user-agent").has_value());
  }
}

TEST_F(MessagesClientTest, UnsuccessfulStatusesMapToErrors) {
  struct Row {
    int status;
    base::http::Headers headers;
    std::string body;
    std::string single;    // the error text of the single request
    std::string streamed;  // of the streamed one; empty when the stream starts
  };
  const std::string api_body =
      R"({"type":"error","error":{"type":"invalid_request_error","message":"bad model"}})";
  // A 400 whose body is an API error shows the message inside it, and any other 400 body is shown
  // whole. Only a plain number of seconds, with or without a plus sign, counts as retry-after; a
  // date gives None. Status 201 splits the two calls: the single one accepts it as little as a
  // failure, while the stream starts.
  const std::vector<Row> rows = {
      {400, {}, api_body, "API error (400): bad model", "API error (400): bad model"},
      {400, {}, "not json", "Invalid request: not json", "Invalid request: not json"},
      {401, {}, "", "Authentication failed: ", "Authentication failed: "},
      // The body is read in the character set its content type names.
      {403,
       {{"content-type", "text/plain; charset=iso-8859-1"}},
       "caf\xE9",
       "Authentication failed: caf\xC3\xA9",
       "Authentication failed: caf\xC3\xA9"},
      // A code unit of UTF-16 that does not convert is skipped whole, under any name of it.
      {503,
       {{"content-type", "text/plain; charset=unicode"}},
       std::string("a\0\x00\xdc"
                   "b\0c\0",
                   8),
       "Server error (503): a\xEF\xBF\xBD"
       "bc",
       "Server error (503): a\xEF\xBF\xBD"
       "bc"},
      {429,
       {{"retry-after", "30"}},
       "{}",
       "Rate limit exceeded. Retry after: Some(30)",
       "Rate limit exceeded. Retry after: Some(30)"},
      {429,
       {{"retry-after", "+30"}},
       "{}",
       "Rate limit exceeded. Retry after: Some(30)",
       "Rate limit exceeded. Retry after: Some(30)"},
      {429,
       {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}},
       "{}",
       "Rate limit exceeded. Retry after: None",
       "Rate limit exceeded. Retry after: None"},
      {503, {}, "unavailable", "Server error (503): unavailable", "Server error (503): unavailable"},
      {418, {}, "teapot", "API error (418): teapot", "API error (418): teapot"},
      {201, {}, "", "API error (201): ", ""},
      // Not followed: the request carries the key.
      {307, {{"location", "/elsewhere"}}, "moved", "API error (307): moved", "API error (307): moved"},
  };
  for (const Row& row : rows) {
    LoopbackServer server(test::each_request([&](const RecordedRequest&, Connection& c) {
      base::http::Headers headers = row.headers;
      // Rows with a content type of their own thus send two, theirs first, and their expected
      // texts follow the first: byte E9 under iso-8859-1 becomes the UTF-8 pair C3 A9.
      headers.push_back({"content-type", "text/plain; charset=utf-8"});
      c.respond(row.status, headers, row.body);
    }));
    const MessagesClient client("k", server.url("/v1/messages"));
    auto single = messages_create(client, sample(std::nullopt));
    ASSERT_FALSE(single) << row.status;
    EXPECT_EQ(single.error().text(), row.single) << row.status;
    auto streamed = messages_create_stream(client, sample(std::nullopt));
    // An empty expectation means that the stream opens; with an empty body it then ends without a
    // single item.
    if (row.streamed.empty()) {
      ASSERT_TRUE(streamed) << row.status;
      EXPECT_EQ(streamed->status(), row.status);
      EXPECT_TRUE(drain(*streamed).empty());
    } else {
      ASSERT_FALSE(streamed) << row.status;
      EXPECT_EQ(streamed.error().text(), row.streamed) << row.status;
    }
    // One request for each call: no status is retried, not even 429 or 503, and the 307 does not
    // lead to a request for its location.
    EXPECT_EQ(server.requests().size(), 2u) << row.status;
  }
}

TEST_F(MessagesClientTest, FailuresToSendOrToReadTheAnswerAreHttpErrors) {
  LoopbackServer server(test::each_request([](const RecordedRequest&, Connection& c) {
    // This is valid JSON without `usage`. The body is 71 characters long, so the error at column
    // 71 points to the closing brace, where the member is known to be missing.
    c.respond_json(200, R"({"id":"i","type":"message","role":"assistant","content":[],"model":"m"})");
  }));
  auto undecodable = messages_create(MessagesClient("k", server.url("/v1/messages")), sample(false));
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().kind, MessagesApiError::Kind::Http);
  EXPECT_EQ(undecodable.error().text(),
            "HTTP request failed: error decoding response body: missing field `usage` at line 1 column 71");

  // A newline cannot stand in a header value, so the request fails while it is being built. The
  // count below stays at 1, the request of the undecodable case, which shows that nothing was
  // sent.
  auto bad_key = messages_create(MessagesClient("k\nx", server.url("/v1/messages")), sample(false));
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().kind, MessagesApiError::Kind::Http);
  EXPECT_TRUE(bad_key.error().text().starts_with(
      "HTTP request failed: builder error: invalid HTTP header value for `x-api-key`"))
      << bad_key.error().text();
  EXPECT_EQ(bad_key.error().text().find("k\nx"), std::string::npos) << "the key is never shown";
  EXPECT_EQ(server.requests().size(), 1u);

  std::string refused_url;
  {
    // The server lives only within this block, so the URL outlasts it and points to a port where
    // nothing answers any longer.
    LoopbackServer gone(test::each_request([](const RecordedRequest&, Connection&) {}));
    refused_url = gone.url("/v1/messages");
  }
  auto refused = messages_create_stream(MessagesClient("k", refused_url), sample(true));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, MessagesApiError::Kind::Http);
  // Only the start of the text is fixed, as the rest contains the URL with its changing port.
  EXPECT_TRUE(refused.error().text().starts_with("HTTP request failed: error sending request for url"))
      << refused.error().text();
}

TEST_F(MessagesClientTest, StreamItemsContinuePastErrorsAndEndWithTheBody) {
  // The handler works on the connection directly because it has to place chunk boundaries itself
  // and break off in the middle of the body.
  LoopbackServer server([&](Connection& c) {
    if (!c.read_request()) return;
    c.begin_event_stream(200, {});
    // The error payload in its flat form, then as the service nests it: both keep the message.
    c.write_event(R"({"type":"overloaded_error","message":"Overloaded"})", "error");
    c.write_event(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "error");
    // The body stops being JSON at its second character, hence "column 2" in the third item. The
    // events after it must still arrive.
    c.write_event("{not json", "content_block_delta");
    c.write_chunk("event: \xC3");  // a character split between chunks
    // C3 A9 is one UTF-8 character, so the first byte has to be held until this chunk completes
    // it. The event name is then no known type, yet the item is a ping, because the type member in
    // the data decides.
    c.write_chunk("\xA9\ndata: {\"type\":\"ping\"}\n\n");
    c.write_event(R"({"type":"content_block_stop","index":4})", "content_block_stop");
    c.write_chunk("data:");  // then the connection breaks off
    c.cut();
  });
  auto stream = messages_create_stream(MessagesClient("k", server.url("/v1/messages")), sample(true));
  ASSERT_TRUE(stream) << stream.error().text();
  const std::vector<std::string> items = drain(*stream);
  // The items are two errors sent by the service, one parse error, the ping, the block stop and
  // the transport error. The unfinished "data:" line adds no event of its own.
  ASSERT_EQ(items.size(), 6u) << ::testing::PrintToString(items);
  EXPECT_EQ(items[0], R"({"error":{"message":"Overloaded","type":"overloaded_error"},"type":"error"})");
  EXPECT_EQ(items[1], R"({"error":{"message":"Overloaded","type":"overloaded_error"},"type":"error"})");
  EXPECT_EQ(items[2],
            "error: Stream parsing error: Failed to parse event 'content_block_delta': key must be a string "
            "at line 1 "
            "column 2");
  EXPECT_EQ(items[3], R"({"type":"ping"})");
  EXPECT_EQ(items[4], R"({"index":4,"type":"content_block_stop"})");
  // The broken connection is reported as the last item, after every complete event before it, and
  // drain() has already confirmed that nothing follows.
  EXPECT_TRUE(
      items[5].starts_with("error: Stream parsing error: Transport error: error decoding response body"))
      << items[5];
}

}  // namespace
}  // namespace libdrov::messages_client
