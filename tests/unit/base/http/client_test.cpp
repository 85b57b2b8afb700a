/*
 * Exercises Client, its reused connections and its response streams against scripted loopback
 * servers, so that both sides of an exchange can be checked. Tests use either send, which returns
 * the whole body up to a cap, or open, which returns a ResponseStream once the head is in, to be
 * read by next, next_into or finish. The server handlers run alongside the test body, and gates
 * set the order between the two where timing matters. What a handler captures is declared before
 * its server, so it is still alive while the handler runs. Failures are checked by their message
 * text.
 */
#include "base/http/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "base/http/transfer_pool.h"
#include "support/loopback_server.h"

namespace libdrov::base::http {
namespace {

using test::Connection;
using test::Gate;
using test::LoopbackServer;
using test::RecordedRequest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class HttpClient : public ::testing::Test {
 protected:
  // Runs once for the suite, not before each test, so a test that sets a proxy variable has to
  // clear it again itself.
  static void SetUpTestSuite() { test::clear_proxy_environment(); }

  // The timeout covers a whole exchange, head and body. The default of 30 seconds is far above
  // what a loopback exchange takes, so running into it points to a hang.
  static Client make_client(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    ClientOptions options;
    options.timeout = timeout;
    options.connect_timeout = std::chrono::seconds(10);
    options.user_agent = "drovane-test/1";
    options.tune_pool = true;
    auto client = Client::create(std::move(options));
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
  }
};

// Pulls from the stream until `expected.size()` bytes came, then compares them.
void expect_bytes(ResponseStream& stream, std::string_view expected) {
  // The byte count decides when to stop, because pieces need not match the server's writes: the 11
  // bytes of `data: one\n\n` may come at once or in several reads. One read too many would block
  // while the server waits at a gate. A failed ASSERT leaves this helper but not the test that
  // called it.
  std::string got;
  while (got.size() < expected.size()) {
    auto piece = stream.next({});
    ASSERT_TRUE(piece.has_value()) << piece.error().message;
    ASSERT_TRUE(piece->has_value()) << "body ended after " << got;
    got += **piece;
  }
  // Also fails when the last piece brought more than was asked for, such as the start of an event
  // that should still be held back.
  EXPECT_EQ(got, expected);
}

// The headers of `request` whose names are in `names`, in the order they came.
Headers pick(const RecordedRequest& request, std::initializer_list<std::string_view> names) {
  Headers out;
  for (const Header& header : request.headers) {
    for (std::string_view name : names) {
      if (equals_ignore_case(header.name, name)) out.push_back(header);
    }
  }
  return out;
}

TEST_F(HttpClient, PostRoundTripSendsHeadersAndBodyAsGiven) {
  LoopbackServer server(test::each_request([](const RecordedRequest& request, Connection& connection) {
    connection.respond(201, {{"Content-Type", "application/json"}, {"X-Reply", "yes"}},
                       "echo:" + request.body);
  }));
  const Client client = make_client();
  // The empty value and the tab are both legal and easy to lose: X-Empty has to be sent as an
  // empty header, not left out, and the tab must arrive unchanged.
  const Request request{"POST",
                        server.url("/v1/chat/completions?x=1"),
                        {{"Authorization", "Bearer sk-test"},
                         {"Content-Type", "application/json"},
                         {"X-Empty", ""},
                         {"X-Note", "a\tb"}},
                        R"({"model":"m","stream":false})"};
  auto response = client.send(request, {}, kErrorBodyLimit);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, R"(echo:{"model":"m","stream":false})");
  EXPECT_FALSE(response->body_truncated);
  EXPECT_EQ(find_header(response->headers, "x-reply"), "yes");

  const auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].target, "/v1/chat/completions?x=1");
  EXPECT_EQ(recorded[0].body, request.body);
  // The result follows the order on the wire, not the order of the names: User-Agent is asked for
  // fifth but expected first. Expect is asked for and missing from the expected list, so a client
  // that adds `Expect: 100-continue` to the POST fails here.
  EXPECT_EQ(pick(recorded[0], {"Authorization", "Content-Type", "X-Empty", "X-Note", "User-Agent", "Expect"}),
            (Headers{{"User-Agent", "drovane-test/1"},
                     {"Authorization", "Bearer sk-test"},
                     {"Content-Type", "application/json"},
                     {"X-Empty", ""},
                     {"X-Note", "a\tb"}}));
}

TEST_F(HttpClient, SequentialRequestsReuseOneConnection) {
  LoopbackServer server(test::each_request([](const RecordedRequest& request, Connection& connection) {
    connection.respond(200, {}, request.target);
  }));
  const Client client = make_client();
  const Client copy = client;  // copies share the pool
  // Rounds 0, 2 and 4 go through `client`, 1 and 3 through `copy`, so every round after the first
  // must pick up the connection the other object used last.
  for (int i = 0; i < 5; ++i) {
    const Client& which = i % 2 == 0 ? client : copy;
    const std::string path = "/r" + std::to_string(i);
    auto response = which.send({"GET", server.url(path), {}, ""}, {}, kErrorBodyLimit);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, path);
  }
  EXPECT_EQ(server.connection_count(), 1u);
  for (const RecordedRequest& request : server.requests()) EXPECT_EQ(request.connection, 1u);
}

TEST_F(HttpClient, StreamedBodyArrivesPieceByPieceInOrder) {
  // Each gate holds back an event until the client has read the one before it. A client that
  // gathered the body before handing it over would never let the gates open, and the read would
  // fail at the time limit.
  Gate second, third;
  LoopbackServer server([&](Connection& connection) {
    if (!connection.read_request()) return;
    connection.begin_event_stream();
    connection.write_event("one");
    if (!connection.wait(second)) return;
    connection.write_event("two");
    if (!connection.wait(third)) return;
    connection.write_event("three\nlines", "delta");
    connection.end_chunked();
  });
  const Client client = make_client();
  // Must return while the body is unfinished: the server cannot get past `second` until the test
  // has read the first event.
  auto stream = client.open({"POST", server.url("/stream"), {{"Accept", "text/event-stream"}}, "{}"}, {});
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  EXPECT_EQ(stream->status(), 200);
  EXPECT_EQ(find_header(stream->headers(), "content-type"), "text/event-stream");
  expect_bytes(*stream, "data: one\n\n");
  second.open();
  expect_bytes(*stream, "data: two\n\n");
  third.open();
  // The newline inside the data becomes two data lines of one event, and the second argument
  // becomes its event line.
  expect_bytes(*stream, "event: delta\ndata: three\ndata: lines\n\n");
  // The end of the body is a successful result that holds nullopt, which keeps it apart from a
  // failure. Asking again after the end gives the same answer and does not block.
  auto end = stream->next({});
  ASSERT_TRUE(end.has_value()) << end.error().message;
  EXPECT_EQ(*end, std::nullopt);
  EXPECT_EQ(stream->next({}), Result<std::optional<std::string>>(std::nullopt));
}

TEST_F(HttpClient, BodyCutByThePeerEndsWithAFailure) {
  struct Row {
    std::string name;
    std::function<void(Connection&)> write_head_and_part;
  };
  // In both framings the client can tell that the end is missing: 7 of the promised 100 bytes
  // came, or a chunked body stopped without its closing chunk.
  const Row rows[] = {
      {"content length",
       [](Connection& c) { c.write(test::status_line(200) + "Content-Length: 100\r\n\r\n" + "partial"); }},
      {"chunked",
       [](Connection& c) {
         c.begin_chunked(200, {});
         c.write_chunk("partial");
       }},
  };
  for (const Row& row : rows) {
    LoopbackServer server([&](Connection& connection) {
      if (!connection.read_request()) return;
      row.write_head_and_part(connection);
      connection.cut();
    });
    const Client client = make_client();
    auto stream = client.open({"GET", server.url("/cut"), {}, ""}, {});
    ASSERT_TRUE(stream.has_value()) << row.name << ": " << stream.error().message;
    std::string got;
    // The loop stops on a failure or on the end of the body, and `piece` keeps which of the two it
    // was. The bytes that came before the cut must still be delivered ahead of the failure.
    Result<std::optional<std::string>> piece;
    while ((piece = stream->next({})) && *piece) got += **piece;
    EXPECT_EQ(got, "partial") << row.name;
    ASSERT_FALSE(piece.has_value()) << row.name;
    EXPECT_THAT(piece.error().message, StartsWith("error decoding response body: ")) << row.name;
    EXPECT_EQ(stream->next({}).error(), piece.error()) << row.name << ": the failure repeats";
  }
}

// One string reused for every read gets the body whole, however it was cut up, including a body
// larger than what is held for a reader (the transfer pauses and resumes); a cut body fails and
// the failure repeats with the string emptied.
TEST_F(HttpClient, ReadingIntoOneStringGivesTheWholeBody) {
  // Counts upwards as `0,1,2,` and so on to just over 1 MiB, so a lost, doubled or swapped part
  // changes the text. A run of one letter would hide a swap.
  std::string big;
  for (int i = 0; big.size() < 1024 * 1024; ++i) big += std::to_string(i) + ",";
  struct Row {
    std::string name;
    std::vector<std::string> pieces;
    bool cut;
  };
  const Row rows[] = {
      {"one piece", {"hello"}, false},
      {"many small pieces", {"a", "bc", "def", "ghij", std::string(5000, 'k'), "l"}, false},
      {"larger than the held bytes", {big, big.substr(0, 77)}, false},
      {"cut after a piece", {"partial"}, true},
  };
  for (const Row& row : rows) {
    LoopbackServer server([&](Connection& connection) {
      if (!connection.read_request()) return;
      connection.begin_chunked(200, {});
      for (const std::string& piece : row.pieces) connection.write_chunk(piece);
      if (row.cut) {
        connection.cut();
      } else {
        connection.end_chunked();
      }
    });
    const Client client = make_client();
    auto stream = client.open({"GET", server.url("/pieces"), {}, ""}, {});
    ASSERT_TRUE(stream.has_value()) << row.name << ": " << stream.error().message;
    std::string expected;
    for (const std::string& piece : row.pieces) expected += piece;
    // Each read must replace what the string holds. If it appended instead, this text would turn
    // up in `got` and the comparison would fail.
    std::string bytes = "left over from before";
    std::string got;
    Result<bool> more;
    while ((more = stream->next_into(bytes, {})) && *more) {
      // A true result promises at least one byte; the end is told by false alone, never by an
      // empty piece.
      EXPECT_FALSE(bytes.empty()) << row.name;
      got += bytes;
    }
    // Compared with EXPECT_TRUE so that a mismatch prints two sizes instead of two bodies of more
    // than 1 MiB.
    EXPECT_TRUE(got == expected) << row.name << ": " << got.size() << " of " << expected.size() << " bytes";
    EXPECT_EQ(bytes, "") << row.name;
    if (row.cut) {
      ASSERT_FALSE(more.has_value()) << row.name;
      EXPECT_THAT(more.error().message, StartsWith("error decoding response body: ")) << row.name;
      // Filled again to show that the repeated call empties the string too, not just the call that
      // first met the failure.
      bytes = "x";
      EXPECT_EQ(stream->next_into(bytes, {}), more) << row.name << ": the failure repeats";
    } else {
      EXPECT_EQ(more, Result<bool>(false)) << row.name;
      bytes = "x";
      EXPECT_EQ(stream->next_into(bytes, {}), Result<bool>(false)) << row.name << ": the end repeats";
    }
    EXPECT_EQ(bytes, "") << row.name;
  }
}

TEST_F(HttpClient, StopTokenEndsAStalledStream) {
  // Stays closed, so after the first event nothing but the stop token can end the read before the
  // client's 30 second limit.
  Gate never;
  LoopbackServer server([&](Connection& connection) {
    if (!connection.read_request()) return;
    connection.begin_event_stream();
    connection.write_event("first");
    connection.wait(never);
  });
  const Client client = make_client();
  auto stream = client.open({"GET", server.url("/stall"), {}, ""}, {});
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  expect_bytes(*stream, "data: first\n\n");

  std::stop_source stop;
  Result<std::optional<std::string>> result;
  // The stop may arrive before next begins to wait or during the wait, and both must give the same
  // error. `result` is written on this thread and read after the join, so it needs no lock.
  std::thread reader([&] { result = stream->next(stop.get_token()); });
  stop.request_stop();
  reader.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "request cancelled");
}

TEST_F(HttpClient, StopTokenEndsAWaitForTheHead) {
  Gate never;
  LoopbackServer server([&](Connection& connection) {
    if (connection.read_request()) connection.wait(never);
  });
  const Client client = make_client();
  std::stop_source stop;
  // Starts as a failure with different text, so the checks below cannot pass unless the thread has
  // stored a result of its own.
  Result<ResponseStream> result = fail("not run");
  std::thread opener([&] { result = client.open({"GET", server.url("/silent"), {}, ""}, stop.get_token()); });
  // Holds the stop back until the server has the request. Without this the stop could land before
  // anything was sent, and the wait for the head would go untested.
  server.wait_for_requests(1);
  stop.request_stop();
  opener.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "request cancelled");
}

TEST_F(HttpClient, DroppingAnUnfinishedStreamClosesItsConnection) {
  Gate closed;
  LoopbackServer server([&](Connection& connection) {
    auto request = connection.read_request();
    if (!request) return;
    // The handler runs once for each connection here: the first serves /stream and the second
    // /after.
    if (request->target == "/after") {
      connection.respond(200, {}, "fresh");
      return;
    }
    connection.begin_event_stream();
    connection.write_event("first");
    // The next read ends only when the client has closed the connection.
    if (!connection.read_request()) closed.open();
  });
  const Client client = make_client();
  {
    // The inner scope destroys the stream after its first event, while the server has not yet
    // ended the body.
    auto stream = client.open({"GET", server.url("/stream"), {}, ""}, {});
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    expect_bytes(*stream, "data: first\n\n");
  }
  // Blocks until the server has seen the close. A client that kept the connection open after
  // dropping the stream would leave the test waiting here.
  closed.wait();
  auto after = client.send({"GET", server.url("/after"), {}, ""}, {}, kErrorBodyLimit);
  ASSERT_TRUE(after.has_value()) << after.error().message;
  EXPECT_EQ(after->body, "fresh");
  // One connection for the dropped stream and one for /after. The rest of the unfinished body
  // would stand in front of any later answer on the first, so it cannot be reused.
  EXPECT_EQ(server.connection_count(), 2u);
}

TEST_F(HttpClient, FinishingAStreamLetsItsLastBytesArriveAndKeepsTheConnection) {
  Gate tail;
  LoopbackServer server([&](Connection& connection) {
    // Takes one request after another from the same connection, so /after can be answered on the
    // one that carried the stream.
    while (auto request = connection.read_request()) {
      if (request->target == "/after") {
        connection.respond(200, {}, "same");
        continue;
      }
      connection.begin_event_stream();
      connection.write_event("[DONE]");
      if (!connection.wait(tail)) return;
      connection.end_chunked();
    }
  });
  const Client client = make_client();
  auto stream = client.open({"GET", server.url("/stream"), {}, ""}, {});
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  expect_bytes(*stream, "data: [DONE]\n\n");
  // Opened before finish is called, so that the closing chunk can arrive during the grace. With
  // the gate shut, finish would have nothing to wait for but its time limit.
  tail.open();
  // True reports that the end of the body came within the grace. Only then is the connection at a
  // clean boundary where the next request can use it.
  EXPECT_TRUE(stream->finish(std::chrono::seconds(30), 1024, {}));
  auto after = client.send({"GET", server.url("/after"), {}, ""}, {}, kErrorBodyLimit);
  ASSERT_TRUE(after.has_value()) << after.error().message;
  EXPECT_EQ(after->body, "same");
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST_F(HttpClient, FinishingAStreamThatNeverEndsGivesUpAfterTheGrace) {
  Gate never;
  LoopbackServer server([&](Connection& connection) {
    if (!connection.read_request()) return;
    connection.begin_event_stream();
    connection.write_event("[DONE]");
    connection.wait(never);
  });
  const Client client = make_client();
  auto stream = client.open({"GET", server.url("/stream"), {}, ""}, {});
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  expect_bytes(*stream, "data: [DONE]\n\n");
  // The server is held at the gate and cannot end the body, so the 20 ms run out and finish
  // returns false.
  EXPECT_FALSE(stream->finish(std::chrono::milliseconds(20), 1024, {}));
  // Giving up is not an error for the reader: the stream then reports the plain end of the body,
  // and does so without waiting for the server.
  EXPECT_EQ(stream->next({}), Result<std::optional<std::string>>(std::nullopt));
  never.open();
}

TEST_F(HttpClient, TotalTimeLimitCoversTheHeadAndTheBody) {
  Gate never;
  // A request for /head goes straight to the wait, so the limit expires with no head sent. /body
  // gets its head and one event first, so the limit expires in the middle of the body.
  LoopbackServer server(test::each_request([&](const RecordedRequest& request, Connection& connection) {
    if (request.target == "/body") {
      connection.begin_event_stream();
      connection.write_event("first");
    }
    connection.wait(never);
  }));
  // Two requests run into this limit, so the test takes about two seconds. It must still leave
  // time for the first event of /body to arrive.
  const Client client = make_client(std::chrono::seconds(1));

  auto head = client.open({"GET", server.url("/head?key=secret"), {}, ""}, {});
  ASSERT_FALSE(head.has_value());
  // The URL in the message stops before the query, so `key=secret` must not appear in it.
  EXPECT_THAT(head.error().message,
              StartsWith("error sending request for url (" + server.url("/head") + "): operation timed out"));

  auto stream = client.open({"GET", server.url("/body"), {}, ""}, {});
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  expect_bytes(*stream, "data: first\n\n");
  // The same limit is worded by phase: `error sending request` before the head has come, `error
  // decoding response body` after it.
  auto piece = stream->next({});
  ASSERT_FALSE(piece.has_value());
  EXPECT_THAT(piece.error().message, StartsWith("error decoding response body: operation timed out"));
}

TEST_F(HttpClient, LimitsLongerThanTheClockCanCountAreNoLimit) {
  LoopbackServer server(test::each_request([](const RecordedRequest& request, Connection& connection) {
    connection.respond(200, {}, request.target);
  }));
  // A thousand years are about 3.15e13 ms, which fits this type, but 3.15e19 ns, past the 9.22e18
  // that a signed 64-bit count can hold. Converted without a check, such a limit could wrap round
  // and end the request at once.
  for (const std::chrono::milliseconds limit :
       {std::chrono::milliseconds(std::chrono::hours(24 * 365 * 1000)), std::chrono::milliseconds::max()}) {
    const Client client = make_client(limit);
    auto response = client.send({"GET", server.url("/long"), {}, ""}, {}, kErrorBodyLimit);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, "/long");
  }
}

TEST_F(HttpClient, BodyCapKeepsThePrefixAndDropsTheRest) {
  const std::string big(kErrorBodyLimit + 4096, 'x');
  const std::string small = "{\"error\":\"bad key\"}";
  LoopbackServer server(test::each_request([&](const RecordedRequest& request, Connection& connection) {
    if (request.target == "/big") {
      connection.respond(500, {}, big);
    } else {
      connection.respond(401, {}, small);
    }
  }));
  struct Row {
    std::string path;
    std::size_t cap;
    // Its headers stay empty because the loop compares just the status, the body and the
    // truncation flag.
    Response expected;
  };
  // The flag means that bytes were dropped, not that the cap was reached: /big with a cap of
  // big.size() comes whole and unflagged, while kErrorBodyLimit cuts off 4096 bytes and sets it. A
  // cap of 5 leaves `{"err` of the small body.
  const Row rows[] = {
      {"/big", kErrorBodyLimit, {500, {}, big.substr(0, kErrorBodyLimit), true}},
      {"/big", big.size(), {500, {}, big, false}},
      {"/small", 5, {401, {}, small.substr(0, 5), true}},
      {"/small", kErrorBodyLimit, {401, {}, small, false}},
  };
  const Client client = make_client();
  for (const Row& row : rows) {
    auto response = client.send({"GET", server.url(row.path), {}, ""}, {}, row.cap);
    // A body over the cap is still a successful response, so callers have to look at
    // body_truncated to learn that it was cut.
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, row.expected.status) << row.path;
    EXPECT_EQ(response->body, row.expected.body) << row.path << " " << row.cap;
    EXPECT_EQ(response->body_truncated, row.expected.body_truncated) << row.path << " " << row.cap;
  }
}

TEST_F(HttpClient, LargeBodyReadSlowlyArrivesWhole) {
  // Built from rising numbers, so bytes lost or reordered anywhere in the 3 MiB show up in the
  // comparison.
  std::string big;
  for (int i = 0; big.size() < 3 * 1024 * 1024; ++i) big += std::to_string(i) + ",";
  LoopbackServer server(test::each_request(
      [&](const RecordedRequest&, Connection& connection) { connection.respond(200, {}, big); }));
  const Client client = make_client();
  // The cap is the exact size of the body; one byte less would cut it.
  auto response = client.send({"GET", server.url("/big"), {}, ""}, {}, big.size());
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->body.size(), big.size());
  EXPECT_TRUE(response->body == big);
}

TEST_F(HttpClient, BodiesLandInTheRoomOfEarlierOnesWithNothingOfThemLeft) {
  std::string big;
  for (int i = 0; big.size() < 1024 * 1024; ++i) big += std::to_string(i) + ",";
  LoopbackServer server(test::each_request([&](const RecordedRequest& request, Connection& connection) {
    connection.begin_chunked(200, {});
    if (request.target == "/big") {
      // The text is 1,048,580 bytes long, which gives ten full chunks and a last one of 48,580
      // bytes, as substr stops at the end of the string.
      for (std::size_t at = 0; at < big.size(); at += 100'000)
        connection.write_chunk(big.substr(at, 100'000));
    } else {
      connection.write_chunk("second");
    }
    connection.end_chunked();
  }));
  const Client client = make_client();
  {
    // Dropped with bytes still unread in the transfer's buffer.
    auto stream = client.open({"GET", server.url("/big"), {}, ""}, {});
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    std::string bytes;
    ASSERT_EQ(stream->next_into(bytes, {}), Result<bool>(true));
    // Gives the transfer time to take in more of the body after the first read, so there is
    // something unread when the stream is dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  {
    auto stream = client.open({"GET", server.url("/big"), {}, ""}, {});
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    // A late reader lets the transfer's buffer fill up to its bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string bytes;
    // A failed read ends the loop just as the end of the body does, since value_or turns it into
    // false. The comparison then shows it as a body that is too short.
    std::string got;
    while (stream->next_into(bytes, {}).value_or(false)) got += bytes;
    EXPECT_TRUE(got == big) << got.size() << " of " << big.size() << " bytes";
  }
  // Repeated so that the small body is also read after other small ones, not just after a big one.
  for (int round = 0; round < 3; ++round) {
    auto stream = client.open({"GET", server.url("/small"), {}, ""}, {});
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    std::string bytes;
    ASSERT_EQ(stream->next_into(bytes, {}), Result<bool>(true));
    EXPECT_EQ(bytes, "second") << round;
    // The text is 6 bytes long, so a capacity this large shows that the string came with room kept
    // from earlier use. Bytes left over from the big body would have failed the comparison above.
    EXPECT_GE(bytes.capacity(), detail::TransferPool::kMinIdleRoom) << round;
    EXPECT_EQ(stream->next_into(bytes, {}), Result<bool>(false));
  }
  // The same holds for send, which gathers the body itself instead of handing out pieces.
  auto whole = client.send({"GET", server.url("/small"), {}, ""}, {}, 1024);
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  EXPECT_EQ(whole->body, "second");
}

TEST_F(HttpClient, ThreadsShareOneClient) {
  LoopbackServer server(test::each_request([](const RecordedRequest& request, Connection& connection) {
    connection.begin_chunked(200, {});
    for (int i = 0; i < 3; ++i) connection.write_chunk(request.target + "#" + std::to_string(i) + ";");
    connection.end_chunked();
  }));
  const Client client = make_client();
  constexpr int kThreads = 4;
  constexpr int kRequests = 8;
  // Each thread writes to its own slot and the slots are read after the join, so no lock is
  // needed. The vector has its full size from the start and does not move its elements while
  // threads run.
  std::vector<std::string> failures(kThreads);
  {
    // The jthreads join when this scope ends, so the failures and the server's records are
    // complete by the time they are checked below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // `t` is captured by value because the loop goes on changing it while the thread runs.
      // Everything captured by reference is declared outside this scope and outlives the threads.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRequests; ++i) {
          const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
          auto response = client.send({"GET", server.url(path), {}, ""}, {}, kErrorBodyLimit);
          // The body repeats the request's own path, for example `/t2/5#0;/t2/5#1;/t2/5#2;`, so an
          // answer given to the wrong thread or chunks mixed between transfers would show.
          const std::string expected = path + "#0;" + path + "#1;" + path + "#2;";
          if (!response) {
            failures[t] += response.error().message + "\n";
          } else if (response->body != expected) {
            failures[t] += "got " + response->body + "\n";
          }
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads * kRequests));
  // A thread sends its next request after the last one is answered, so at most 4 are under way at
  // once. More than 4 connections would mean that idle ones were not reused.
  EXPECT_LE(server.connection_count(), static_cast<std::size_t>(kThreads));
}

TEST_F(HttpClient, RefusedConnectionIsNamed) {
  // A port that was just free: bound, then closed without listening.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind picks a free one and getsockname reads back which it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1";

  auto response = make_client().send({"GET", url, {}, ""}, {}, kErrorBodyLimit);
  ASSERT_FALSE(response.has_value());
  // The part before the colon is the client's own wording. What follows comes from the failed
  // connection, so just the reason is looked for in it.
  EXPECT_THAT(response.error().message, StartsWith("error sending request for url (" + url + "): "));
  EXPECT_THAT(response.error().message, HasSubstr("Connection refused"));
}

TEST_F(HttpClient, ProxyComesFromTheEnvironment) {
  // A plain HTTP request sent through a proxy carries the full URL as its target. Echoing it shows
  // that the request was made for a proxy.
  LoopbackServer proxy(test::each_request([](const RecordedRequest& request, Connection& connection) {
    connection.respond(200, {}, "proxied " + request.target);
  }));
  ::setenv("http_proxy", proxy.origin().c_str(), 1);
  ::unsetenv("no_proxy");
  // The target is never contacted: the proxy answers for it.
  const std::string target = "http://127.0.0.1:1/v1/models";
  auto response = make_client().send({"GET", target, {}, ""}, {}, kErrorBodyLimit);
  // Cleared before the first ASSERT, which could leave the test early and pass the proxy on to the
  // tests that follow.
  test::clear_proxy_environment();
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->body, "proxied " + target);
}

TEST_F(HttpClient, InvalidRequestsFailBeforeSending) {
  LoopbackServer server(
      test::each_request([](const RecordedRequest&, Connection& c) { c.respond(200, {}, ""); }));
  struct Row {
    std::string name;
    Request request;
    std::string expected;
  };
  // If the line break in the first row were let through, `X-Evil: 1` would reach the server as a
  // header of its own. The other rows put a space in the header name, a space in the method, and a
  // scheme that is not HTTP.
  const Row rows[] = {
      {"header value with line feed",
       {"POST", server.url("/"), {{"x-api-key", "k\r\nX-Evil: 1"}}, ""},
       "builder error: invalid HTTP header value for `x-api-key`: holds a control character other than tab"},
      {"header name with space",
       {"GET", server.url("/"), {{"Bad Name", "v"}}, ""},
       "builder error: invalid HTTP header name `Bad Name`"},
      {"method", {"GE T", server.url("/"), {}, ""}, "builder error: invalid HTTP method `GE T`"},
      {"scheme", {"GET", "ftp://127.0.0.1/x", {}, ""}, "builder error: unsupported URL scheme `ftp`"},
  };
  const Client client = make_client();
  for (const Row& row : rows) {
    auto response = client.send(row.request, {}, kErrorBodyLimit);
    ASSERT_FALSE(response.has_value()) << row.name;
    EXPECT_EQ(response.error().message, row.expected) << row.name;
  }
  // Counts connections, not requests: the checks must fail before the client even connects.
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(HttpClient, HttpsOnlyClientSendsNothingOverPlainHttp) {
  LoopbackServer server(
      test::each_request([](const RecordedRequest&, Connection& c) { c.respond(200, {}, ""); }));
  // The server would answer 200, so the failure can come from nothing but the client's own check
  // of the scheme.
  const Client client = *Client::create({.https_only = true});
  auto response = client.send({"GET", server.url("/"), {}, ""}, {}, kErrorBodyLimit);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message, "builder error: URL scheme is not https");
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(HttpClient, UserAgentThatIsNotAHeaderValueIsRefused) {
  // The agent is checked when the client is built, with the same wording as for a request header,
  // so a bad value surfaces here and not at the first send. A single line feed at the end is
  // enough.
  auto client = Client::create({.user_agent = "agent\n"});
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(
      client.error().message,
      "builder error: invalid HTTP header value for `User-Agent`: holds a control character other than tab");
}

}  // namespace
}  // namespace libdrov::base::http
