/*
 * Runs the SSE and Streamable HTTP transports against loopback servers whose handlers play the MCP
 * server. With SSE, a long GET stream brings the endpoint and the answers while messages go out as
 * separate POSTs, so a test must read the endpoint marker and call set_endpoint before it can
 * send. With Streamable HTTP, an answer comes in the response to its own POST and the session id
 * travels in a header. Gates order the two sides and hold streams open, and the logging tests read
 * the log file back to see what was masked.
 */
#include "llm/tools/mcp/sse_transport.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/http/client.h"
#include "config/app_config.h"
#include "llm/tools/mcp/mcp_tool_client.h"
#include "llm/tools/mcp/mcp_tool_registry.h"
#include "llm/tools/mcp/streamable_http_transport.h"
#include "logging/log_dir.h"
#include "logging/logging.h"
#include "support/loopback_server.h"
#include "support/watchdog.h"

namespace libdrov::llm::tools::mcp {
namespace {

// The reader is fed one line at a time, without line ends. A blank line closes an event; until
// then a line gives an empty optional.
TEST(SseEventReader, LinesMakeEvents) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<base::Result<std::string>> expected;
    std::size_t max_data_bytes = kMaxBodyBytes;
  };
  const auto too_long = base::fail("server-sent event data longer than 8 bytes");
  // Data lines are joined with nothing between them. The limit counts the data of the whole event:
  // 1234 and 5678 make exactly 8 bytes and pass, and a further 9 fails at once, before any blank
  // line. A blank line with no event open gives nothing, while a type without data gives an empty
  // text.
  const std::vector<Case> cases = {
      {"endpoint",
       {"event: endpoint", "data: /message?sessionId=1", ""},
       {"__SSE_EVENT_ENDPOINT__:/message?sessionId=1"}},
      {"halves of one object joined with nothing", {"data: {\"a\":", "data:1}", ""}, {"{\"a\":1}"}},
      {"type without data gives empty text", {"event: message", ""}, {""}},
      {"comments, ids and blank lines ignored",
       {": keep-alive", "", "id: 4", "retry: 10", "data: x", ""},
       {"x"}},
      {"only one blank dropped", {"data:  two", ""}, {" two"}},
      {"other type gives its data", {"event:  message ", "data: m", ""}, {"m"}},
      {"data at the limit", {"data: 1234", "data: 5678", ""}, {"12345678"}, 8},
      // A server that never ends its event must not make the client hold ever more data.
      {"data past the limit fails", {"data: 1234", "data: 5678", "data: 9"}, {too_long}, 8},
  };
  for (const auto& c : cases) {
    SseEventReader reader(c.max_data_bytes);
    std::vector<base::Result<std::string>> got;
    for (const auto& line : c.lines) {
      auto event = reader.line(line);
      if (!event) {
        // The failure becomes the last element of the list, so a table row can state events and
        // failure together; no line is fed after it.
        got.push_back(std::unexpected(event.error()));
        break;
      }
      // The outer layer holds a failure, the inner one says whether this line completed an event.
      // The optional is tested and not the text, because an event's text may be empty.
      if (*event) got.push_back(**event);
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

class McpHttpTransports : public ::testing::Test {
 protected:
  // A proxy named in the environment could draw the requests away from the loopback servers, so
  // the variables are cleared once, before the first test of the suite.
  static void SetUpTestSuite() { test::clear_proxy_environment(); }
};

TEST_F(McpHttpTransports, SseStreamFailuresAndPosts) {
  test::LoopbackServer refusing(
      test::each_request([](const test::RecordedRequest&, test::Connection& connection) {
        connection.respond(401, {}, "denied");
      }));
  // The connection is made inside this call, so a refusal shows as a missing transport, with the
  // status and the body in its message and no address that would give the query value away.
  auto refused = build_sse_transport(refusing.url("/sse?Authorization=secret"), {},
                                     Wait::within(std::chrono::seconds(30)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Failed to connect to MCP SSE endpoint: 401 Unauthorized - denied");

  // A stream that names a relative endpoint; the POST is accepted and the answer comes as an event.
  test::Gate posted;
  // The handler runs once per connection, and the GET and the POST must be served side by side:
  // the GET waits at the gate until the POST has been accepted, and only then writes the answer
  // into the stream.
  test::LoopbackServer server([&](test::Connection& connection) {
    auto request = connection.read_request();
    if (!request) return;
    if (request->method == "GET") {
      connection.begin_event_stream();
      connection.write_event("/message?sessionId=7", "endpoint");
      if (!connection.wait(posted)) return;
      connection.write_event(R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})", "message");
      connection.wait(posted);  // holds the stream open until the server stops
      return;
    }
    connection.respond(202, {}, "");
    posted.open();
  });
  auto transport = build_sse_transport(server.url("/sse?Authorization=k"), {{"X-Key", "v"}},
                                       Wait::within(std::chrono::seconds(30)));
  ASSERT_TRUE(transport) << transport.error().message;
  // The endpoint counts from set_endpoint on, not from its arrival in the stream. Until then a
  // send fails at once and no POST goes out, which the request index used below relies on.
  EXPECT_EQ((*transport)->send({"{}", 1, "tools/list"}, {}), base::fail(std::string(kNoEndpointText)));
  // No request has been sent, so 0 is passed as the id; the marker is delivered all the same.
  auto marker = (*transport)->receive(0, Wait::within(std::chrono::seconds(30)));
  ASSERT_TRUE(marker) << marker.error().message;
  EXPECT_EQ(*marker, "__SSE_EVENT_ENDPOINT__:/message?sessionId=7");
  (*transport)->set_endpoint("/message?sessionId=7");
  ASSERT_TRUE((*transport)->send({R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", 1, "tools/list"}, {}));
  auto answer = (*transport)->receive(1, Wait::within(std::chrono::seconds(30)));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})");
  // Index 0 is the GET and index 1 the POST, so both must have been recorded before the list is
  // indexed.
  server.wait_for_requests(2);
  const auto requests = server.requests();
  EXPECT_EQ(requests[1].method, "POST");
  // The relative endpoint is resolved against the stream's address and gains its Authorization
  // value; being on the same server, it also gets the configured X-Key header.
  EXPECT_EQ(requests[1].target, "/message?sessionId=7&Authorization=k");
  EXPECT_EQ(requests[1].header("X-Key"), "v");
  EXPECT_EQ(requests[1].header("Accept"), "application/json, text/event-stream");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
}

// Each test process has its own HOME and so its own log.
TEST_F(McpHttpTransports, SseLinesAreLoggedWithKeysMasked) {
  ::setenv("DROVANE_LOG_LEVEL", "debug", 1);
  // The level is set in the environment first, because it has to be in place when logging starts.
  logging::init_logging();
  const auto dir = logging::resolve_log_dir();
  ASSERT_TRUE(dir);
  std::string key;
  // Repeats a recognisable piece, S3cr3t0S3cr3t1 and so on, so that a key masked only in part
  // would still be found by the search for S3cr3t.
  for (int i = 0; i < 12; ++i) key += "S3cr3t" + std::to_string(i);
  const std::string result =
      R"({"jsonrpc":"2.0","id":0,"result":{"content":[{"type":"text","text":"OPENAI_API_KEY=sk-)" + key +
      R"("}]}})";
  test::Gate done;
  test::LoopbackServer server([&](test::Connection& connection) {
    if (!connection.read_request()) return;
    connection.begin_event_stream();
    connection.write_event(result, "message");
    connection.wait(done);  // holds the stream open until the server stops
  });
  auto transport = build_sse_transport(server.url("/sse"), {}, Wait::within(std::chrono::seconds(30)));
  ASSERT_TRUE(transport) << transport.error().message;
  auto answer = (*transport)->receive(0, Wait::within(std::chrono::seconds(30)));
  ASSERT_TRUE(answer) << answer.error().message;
  // The caller gets the text with the key intact: masking belongs to the log and must not change
  // what the transport delivers.
  EXPECT_EQ(*answer, result);
  done.open();
  std::ifstream in(*dir / "drovane.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The masked span starts inside the variable name, at API_KEY, and stops before the closing
  // quote, so the JSON around it is still complete in the log line.
  EXPECT_NE(
      log.find(
          R"(MCP SSE Line: [data: {"jsonrpc":"2.0","id":0,"result":{"content":[{"type":"text","text":"OPENAI_REDACTED"}]}}])"),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find("S3cr3t"), std::string::npos) << log;
}

// The endpoint's session id lets whoever holds it post into the session.
TEST_F(McpHttpTransports, SseSessionIdsAreLoggedMasked) {
  ::setenv("DROVANE_LOG_LEVEL", "debug", 1);
  logging::init_logging();
  const auto dir = logging::resolve_log_dir();
  ASSERT_TRUE(dir);
  test::Gate done;
  // The GET announces the endpoint and the POST is refused, so one exchange writes all three lines
  // checked below: the stream's line, the address posted to and the failure.
  test::LoopbackServer server([&](test::Connection& connection) {
    auto request = connection.read_request();
    if (!request) return;
    if (request->method == "GET") {
      connection.begin_event_stream();
      connection.write_event("/message?sessionId=sess-0123456789abcdef", "endpoint");
      connection.wait(done);  // holds the stream open until the server stops
      return;
    }
    connection.respond(500, {}, "");
  });
  auto transport = build_sse_transport(server.url("/sse"), {}, Wait::within(std::chrono::seconds(30)));
  ASSERT_TRUE(transport) << transport.error().message;
  auto marker = (*transport)->receive(0, Wait::within(std::chrono::seconds(30)));
  ASSERT_TRUE(marker) << marker.error().message;
  (*transport)->set_endpoint("/message?sessionId=sess-0123456789abcdef");
  // The send succeeds even though the server answers 500; the refusal comes out of receive, for
  // the id of the request.
  ASSERT_TRUE((*transport)->send({R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", 1, "tools/list"}, {}));
  // The failure names the address as the caller gave it.
  EXPECT_EQ(
      (*transport)->receive(1, Wait::within(std::chrono::seconds(30))),
      base::fail("MCP request failed: " + server.url("/message?sessionId=sess-0123456789abcdef") + " - "));
  done.open();
  std::ifstream in(*dir / "drovane.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each expected text ends with the line break, which proves that nothing follows the masked id
  // or address on its line.
  for (const std::string& line : {
           std::string("MCP SSE Line: [data: /message?sessionId=sess***]\n"),
           "MCP POST Request to: " + server.url("/message?sessionId=sess***") + "\n",
           "MCP POST failed: 500 Internal Server Error " + server.url("/message?sessionId=sess***") + "\n",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "not in\n" << log;
  }
  // The search is for the tail of the id, since its first four characters stay in the log.
  EXPECT_EQ(log.find("0123456789abcdef"), std::string::npos) << log;
}

TEST_F(McpHttpTransports, SseHeadersGoOnlyToTheStreamsOwnServer) {
  // The configured headers are the stream server's credentials; an endpoint event may name any
  // address.
  test::LoopbackServer other(test::each_request(
      [](const test::RecordedRequest&, test::Connection& connection) { connection.respond(202, {}, ""); }));
  test::Gate done;
  // Declared before the server whose handler refers to them, so the gate, the mutex and the
  // endpoint outlive it.
  std::mutex mutex;
  std::string endpoint;  // guarded by mutex
  test::LoopbackServer stream(
      test::each_request([&](const test::RecordedRequest& request, test::Connection& connection) {
        if (request.method != "GET") {
          connection.respond(202, {}, "");
          return;
        }
        // The endpoint is copied so that the lock is released before the handler waits. Held any
        // longer, it would block the test when it sets the endpoint of the next case, as the
        // streams stay open until the loop is over.
        std::string announced;
        {
          std::lock_guard lock(mutex);
          announced = endpoint;
        }
        connection.begin_event_stream();
        connection.write_event(announced, "endpoint");
        connection.wait(done);
      }));
  struct Case {
    const char* name;
    std::string endpoint;
    test::LoopbackServer& receiver;
    bool gets_headers;
  };
  const Case cases[] = {
      {"absolute, the stream's server", stream.url("/message"), stream, true},
      {"relative, the stream's server", "/message", stream, true},
      {"absolute, another server", other.url("/message"), other, false},
      {"scheme-relative, another server", "//127.0.0.1:" + std::to_string(other.port()) + "/message", other,
       false},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex);
      endpoint = c.endpoint;
    }
    const std::size_t before = c.receiver.requests().size();
    auto transport = build_sse_transport(stream.url("/sse"), {{"Authorization", "Bearer t"}, {"X-Key", "v"}},
                                         Wait::within(std::chrono::seconds(30)));
    ASSERT_TRUE(transport) << c.name << ": " << transport.error().message;
    // There is no McpClient here to handle the marker, so the test cuts off the prefix and sets
    // the endpoint itself.
    auto marker = (*transport)->receive(0, Wait::within(std::chrono::seconds(30)));
    ASSERT_TRUE(marker) << c.name << ": " << marker.error().message;
    (*transport)->set_endpoint(marker->substr(kEndpointMarker.size()));
    // A notification has no id of its own, so 0 is passed and no answer is read.
    ASSERT_TRUE((*transport)
                    ->send({R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 0,
                            "notifications/initialized"},
                           Wait::within(std::chrono::seconds(30))))
        << c.name;
    c.receiver.wait_for_requests(before + 1);
    const auto posted = c.receiver.requests().back();
    EXPECT_EQ(posted.method, "POST") << c.name;
    EXPECT_EQ(posted.target, "/message") << c.name;
    // A header that was not sent reads as nullopt, so the comparison tells a missing header from
    // an empty one.
    const auto expected_key = c.gets_headers ? std::optional<std::string_view>("v") : std::nullopt;
    const auto expected_auth = c.gets_headers ? std::optional<std::string_view>("Bearer t") : std::nullopt;
    EXPECT_EQ(posted.header("X-Key"), expected_key) << c.name;
    EXPECT_EQ(posted.header("Authorization"), expected_auth) << c.name;
    // This header belongs to the POST and not to the configured ones, so it is expected at the
    // other server too.
    EXPECT_EQ(posted.header("Content-Type"), "application/json") << c.name;
  }
  done.open();
}

TEST_F(McpHttpTransports, StreamableSessionsAndAnswerForms) {
  // Answers by method: initialize as an event stream holding a server request and the answer,
  // tools/list as JSON, a stale session refused once with 404, notifications accepted with 202.
  std::atomic<int> list_calls{0};
  std::atomic<int> initialize_calls{0};
  test::LoopbackServer server(
      test::each_request([&](const test::RecordedRequest& request, test::Connection& c) {
        const std::string& body = request.body;
        if (body.find("\"initialize\"") != std::string::npos) {
          // Each initialize opens a new session, s1 first and s2 after the refusal, so the ids
          // show which handshake a later request belongs to.
          const std::string session = "s" + std::to_string(++initialize_calls);
          c.begin_event_stream(200, {{"mcp-session-id", session}});
          c.write_event(R"({"jsonrpc":"2.0","id":"r1","method":"roots/list"})", "message");
          c.write_event(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05"}})", "message");
          c.end_chunked();
        } else if (body.find("tools/list") != std::string::npos) {
          // The first tools/list is told that its session is unknown. The transport then repeats
          // the handshake by itself and sends the request again, so the caller sees one send that
          // worked.
          if (list_calls++ == 0) {
            c.respond(404, {}, "unknown session");
          } else {
            c.respond_json(200, R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})");
          }
        } else {
          c.respond(202, {}, "");
        }
      }));
  StreamableHttpTransport transport(server.url("/mcp"), {});
  ASSERT_TRUE(transport.start({}));
  const Wait wait = Wait::within(std::chrono::seconds(30));
  ASSERT_TRUE(transport.send(
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})", 1, "initialize"}, wait));
  // The server's own request is handed out first, in stream order and unanswered: replying to it
  // is the client's part, not the transport's.
  EXPECT_EQ(transport.receive(1, wait), R"({"jsonrpc":"2.0","id":"r1","method":"roots/list"})");
  EXPECT_EQ(transport.receive(1, wait),
            R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05"}})");
  EXPECT_EQ(transport.session_id(), "s1");
  ASSERT_TRUE(transport.send(
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 0, "notifications/initialized"}, wait));
  ASSERT_TRUE(transport.send({R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", 2, "tools/list"}, wait));
  // The answers of the new session's own initialize stay inside the transport.
  EXPECT_EQ(transport.receive(2, wait), R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})");
  EXPECT_EQ(transport.session_id(), "s2");
  // A dash stands for a missing header. It is expected for the two initialize requests, the second
  // of which must not carry the session that was just refused.
  std::vector<std::string> sessions;
  for (const auto& r : server.requests())
    sessions.push_back(std::string(r.header("mcp-session-id").value_or("-")));
  // initialize, initialized, tools/list (refused), initialize again, initialized, tools/list.
  EXPECT_EQ(sessions, (std::vector<std::string>{"-", "s1", "s1", "-", "s2", "s2"}));
}

TEST_F(McpHttpTransports, StreamableRequestWhosePostEndsWithoutItsAnswerFails) {
  // Answers come only in the body of their own POST: once it has ended, none can follow.
  struct Case {
    const char* name;
    std::function<void(test::Connection&)> reply;
  };
  const std::vector<Case> cases = {
      {"event stream ends after a notification",
       [](test::Connection& c) {
         c.begin_event_stream();
         c.write_event(R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})", "message");
         c.end_chunked();
       }},
      {"event stream answers another id",
       [](test::Connection& c) {
         c.begin_event_stream();
         c.write_event(R"({"jsonrpc":"2.0","id":7,"result":{}})", "message");
         c.end_chunked();
       }},
      {"accepted with an empty body", [](test::Connection& c) { c.respond(202, {}, ""); }},
  };
  for (const auto& c : cases) {
    test::LoopbackServer server(
        test::each_request([&](const test::RecordedRequest& request, test::Connection& connection) {
          // The case's reply is given to tools/call alone. The handshake succeeds, so the failure
          // seen at the end is that of the call.
          if (request.body.find("tools/call") != std::string::npos) {
            c.reply(connection);
          } else {
            connection.respond_json(200, R"({"jsonrpc":"2.0","id":1,"result":{}})");
          }
        }));
    auto transport =
        std::make_unique<StreamableHttpTransport>(server.url("/mcp"), std::map<std::string, std::string>{});
    ASSERT_TRUE(transport->start({})) << c.name;
    // The client takes the transport over here, so start is called before, while the test still
    // holds the pointer.
    McpClient client(std::move(transport));
    const Wait wait = Wait::within(std::chrono::seconds(30));
    const auto initialized = client.request("initialize", nlohmann::json::object(), wait);
    ASSERT_TRUE(initialized) << c.name << ": " << initialized.error().message;
    // The client skips the notification and the answer with id 7 and reads on. The transport must
    // report the end of the response body then, or the request would last the full 30 seconds and
    // fail with the timeout text instead.
    EXPECT_EQ(client.request("tools/call", nlohmann::json::object(), wait),
              base::fail("MCP SSE stream ended"))
        << c.name;
  }
}

TEST_F(McpHttpTransports, StreamableRequestGivenUpStopsItsPost) {
  // The server never answers the request; it only notices when the client closes the connection.
  test::Gate peer_closed;
  test::LoopbackServer server([&](test::Connection& c) {
    if (!c.read_request()) return;
    (void)c.read_request();  // none: the peer closed, or the server stops
    peer_closed.open();
  });
  StreamableHttpTransport transport(server.url("/mcp"), {});
  ASSERT_TRUE(transport.start({}));
  ASSERT_TRUE(transport.send({R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})", 1, "tools/call"}, {}));
  // Makes sure that the POST has reached the server before it is given up; otherwise the short
  // wait below could end before there was a connection to close.
  server.wait_for_requests(1);
  // The transport returns the fixed timeout text; it is the client that puts the method's name
  // into its message.
  EXPECT_EQ(transport.receive(1, Wait::within(std::chrono::milliseconds(100))),
            base::fail(std::string(kTimedOutText)));
  // While the transport lives on, the given-up POST ends and closes its connection.
  const test::Watchdog watchdog;
  EXPECT_TRUE(peer_closed.wait(watchdog.token()));
}

TEST_F(McpHttpTransports, SecretsStayOutOfTheLog) {
  ::setenv("DROVANE_LOG_LEVEL", "debug", 1);
  logging::init_logging();
  const auto dir = logging::resolve_log_dir();
  ASSERT_TRUE(dir);
  // Three secrets pass through this exchange: the query value, the configured header and the
  // session id that the server hands out. The handshake succeeds and the listing fails, so a
  // failure line with the address in it gets written.
  test::LoopbackServer server(
      test::each_request([](const test::RecordedRequest& request, test::Connection& c) {
        if (request.body.find("\"initialize\"") != std::string::npos) {
          c.respond(200, {{"Content-Type", "application/json"}, {"mcp-session-id", "sess-secret-value"}},
                    R"({"jsonrpc":"2.0","id":1,"result":{}})");
        } else if (request.body.find("tools/list") != std::string::npos) {
          c.respond(500, {}, "boom");
        } else {
          c.respond(202, {}, "");
        }
      }));
  config::AppConfig config;
  config::McpExplicitStreamableHttp entry;
  entry.mcp_url = server.url("/mcp?Authorization=topsecret");
  entry.headers = {{"Authorization", "Bearer header-secret"}};
  config.mcp_servers.emplace("guarded", config::McpServerConfig{config::McpServerConfigExplicit{entry}});
  // A server that fails costs its tools but is no error for the caller, so the reason can be found
  // only in the log.
  EXPECT_TRUE(load_mcp_tools(config, {}, {}).empty());
  // Proves that the session id was really in use, without which its absence from the log would
  // mean nothing.
  EXPECT_EQ(server.requests().back().header("mcp-session-id"), "sess-secret-value");
  std::ifstream in(*dir / "drovane.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("Failed to list tools for MCP server guarded: MCP request failed: " +
                     server.url("/mcp?Authorization=*** - boom")),
            std::string::npos)
      << log;
  for (const char* secret : {"topsecret", "header-secret", "sess-secret-value"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  }
}

TEST_F(McpHttpTransports, ErrorAnswersAreReadInTheCharsetTheyNameAndKeptToTheLimit) {
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    std::string text;
  };
  // The bodies are raw bytes: e9 alone is é in ISO-8859-1, where UTF-8 needs c3 a9. The UTF-16
  // bodies contain zero bytes, so their length of 6 is given explicitly, and the one without a
  // stated byte order is read as little endian. The expected text is split before its last e
  // because a hex escape would take that letter in as another digit.
  const std::vector<Case> cases = {
      {"iso-8859-1", "text/plain; charset=ISO-8859-1", "caf\xe9 \xa3", "caf\xc3\xa9 \xc2\xa3"},
      {"utf-16", "text/plain; charset=utf-16", std::string("n\0\xe9\0e\0", 6),
       "n\xc3\xa9"
       "e"},
      {"utf-16be", "application/json; charset=UTF-16BE", std::string("\0{\0\xe9\0}", 6), "{\xc3\xa9}"},
      // Of a long one, the failure keeps what every error path keeps.
      {"3 MiB", "text/plain", std::string(3 * base::http::kErrorBodyLimit, 'x'),
       std::string(base::http::kErrorBodyLimit, 'x')},
  };
  const Wait wait = Wait::within(std::chrono::seconds(30));
  // Each body goes down three paths that read an error answer: opening the SSE stream, posting to
  // its endpoint and posting over Streamable HTTP. After its own prefix, each must end in the same
  // decoded and shortened text.
  for (const auto& c : cases) {
    const base::http::Headers headers = {{"Content-Type", c.content_type}};
    // The SSE stream itself refused.
    test::LoopbackServer refusing(
        test::each_request([&](const test::RecordedRequest&, test::Connection& connection) {
          connection.respond(401, headers, c.body);
        }));
    auto refused = build_sse_transport(refusing.url("/sse"), {}, wait);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().message, "Failed to connect to MCP SSE endpoint: 401 Unauthorized - " + c.text)
        << c.name;

    // A POST to the SSE stream's endpoint refused.
    test::Gate done;
    test::LoopbackServer sse([&](test::Connection& connection) {
      auto request = connection.read_request();
      if (!request) return;
      if (request->method == "GET") {
        connection.begin_event_stream();
        connection.write_event("/message", "endpoint");
        connection.wait(done);
        return;
      }
      connection.respond(500, headers, c.body);
    });
    auto transport = build_sse_transport(sse.url("/sse"), {}, wait);
    ASSERT_TRUE(transport) << c.name << ": " << transport.error().message;
    // Takes the marker out of the inbox; left there, it would be what the receive for id 1 returns
    // below.
    ASSERT_TRUE((*transport)->receive(0, wait)) << c.name;
    (*transport)->set_endpoint("/message");
    ASSERT_TRUE(
        (*transport)->send({R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", 1, "tools/list"}, wait));
    const auto refused_post = (*transport)->receive(1, wait);
    ASSERT_FALSE(refused_post) << c.name;
    EXPECT_EQ(refused_post.error().message, "MCP request failed: " + sse.url("/message") + " - " + c.text)
        << c.name;
    done.open();

    // A Streamable HTTP POST refused.
    test::LoopbackServer streamable(
        test::each_request([&](const test::RecordedRequest&, test::Connection& connection) {
          connection.respond(500, headers, c.body);
        }));
    StreamableHttpTransport posted(streamable.url("/mcp"), {});
    ASSERT_TRUE(posted.start({})) << c.name;
    ASSERT_TRUE(posted.send({R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", 1, "tools/list"}, wait));
    // As with SSE, the send has succeeded and the refusal arrives here, under the id of the
    // request.
    const auto refused_streamable = posted.receive(1, wait);
    ASSERT_FALSE(refused_streamable) << c.name;
    EXPECT_EQ(refused_streamable.error().message,
              "MCP request failed: " + streamable.url("/mcp") + " - " + c.text)
        << c.name;
  }
}

// A failed start, handshake or listing names what the server answered, and a server's answer may
// echo the request's credentials or a key of its own.
TEST_F(McpHttpTransports, ServersAnswersInFailureLinesAreLoggedWithKeysMasked) {
  ::setenv("DROVANE_LOG_LEVEL", "info", 1);
  logging::init_logging();
  const auto dir = logging::resolve_log_dir();
  ASSERT_TRUE(dir);
  std::string key = "sk-proj-";
  for (int i = 0; i < 8; ++i) key += "S3cr3t" + std::to_string(i);
  // One loopback server plays all three configured ones, each failing a step later than the one
  // before: /sse refuses the stream, /init refuses the handshake, and /list completes it but fails
  // on tools/list.
  test::LoopbackServer server(test::each_request([&](const test::RecordedRequest& request,
                                                     test::Connection& c) {
    // The paths are tested before the bodies, because /init also receives an initialize request,
    // which the third branch would accept.
    if (request.target == "/sse") {
      c.respond(401, {}, "rejected Authorization: Bearer " + key);
    } else if (request.target == "/init") {
      c.respond(403, {{"Content-Type", "application/json"}}, R"({"error":"bad","api_key":")" + key + R"("})");
    } else if (request.body.find("\"initialize\"") != std::string::npos) {
      c.respond(200, {{"Content-Type", "application/json"}}, R"({"jsonrpc":"2.0","id":1,"result":{}})");
    } else if (request.body.find("tools/list") != std::string::npos) {
      c.respond(502, {}, "upstream failed with OPENAI_API_KEY=" + key);
    } else {
      c.respond(202, {}, "");
    }
  }));
  config::AppConfig config;
  config::McpExplicitSse refused;
  refused.mcp_url = server.url("/sse");
  config::McpExplicitStreamableHttp rejected;
  rejected.mcp_url = server.url("/init");
  config::McpExplicitStreamableHttp unlisted;
  unlisted.mcp_url = server.url("/list?Authorization=query-secret");
  config.mcp_servers.emplace("refused", config::McpServerConfig{config::McpServerConfigExplicit{refused}});
  config.mcp_servers.emplace("rejected", config::McpServerConfig{config::McpServerConfigExplicit{rejected}});
  config.mcp_servers.emplace("unlisted", config::McpServerConfig{config::McpServerConfigExplicit{unlisted}});
  EXPECT_TRUE(load_mcp_tools(config, {}, {}).empty());
  std::ifstream in(*dir / "drovane.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each line keeps the reason up to the key. In the JSON body the masked span starts inside the
  // name api_key and takes the closing quote and brace with it, leaving "apREDACTED at the end; in
  // the plain text OPENAI_API_KEY= becomes OPENAI_REDACTED.
  for (const std::string& line : {
           std::string("Failed to start MCP server refused: Failed to connect to MCP SSE endpoint: 401 "
                       "Unauthorized - rejected Authorization:REDACTED\n"),
           "Failed to initialize MCP server rejected: MCP request failed: " + server.url("/init") +
               R"( - {"error":"bad","apREDACTED)"
               "\n",
           "Failed to list tools for MCP server unlisted: MCP request failed: " +
               server.url("/list?Authorization=***") + " - upstream failed with OPENAI_REDACTED\n",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "not in\n" << log;
  }
  // The first comes from the servers' answers, the second from the configured address; the log
  // must hold neither.
  for (const char* secret : {"S3cr3t", "query-secret"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  }
}

}  // namespace
}  // namespace libdrov::llm::tools::mcp
