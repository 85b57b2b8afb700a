// The latency probe against scripted servers on 127.0.0.1, and the session-level check that reads
// the cached model info of a live entry.
#include "session/latency_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session/manager.h"
#include "session/session_id.h"
#include "support/loopback_server.h"

namespace libdrov::session {
namespace {

// Gives the same 404 whatever the path, so a probe that succeeds against it shows that a status
// outside 2xx still counts as an answer.
test::Script answer_404() {
  return test::each_request([](const test::RecordedRequest&, test::Connection& c) {
    c.respond_json(404, R"({"error":"not here"})");
  });
}

// A port on which nothing listens: a server's port after it has stopped.
std::string closed_origin() {
  auto server = std::make_unique<test::LoopbackServer>(answer_404());
  std::string origin = server->origin();
  server.reset();
  return origin;
}

TEST(LatencyProbe, AnErrorAnswerIsAMeasurementAndTheRequestIsBare) {
  // Proxy variables inherited from the shell could send the loopback request to another host, so
  // they are cleared before the probe starts.
  test::clear_proxy_environment();
  test::LoopbackServer server(answer_404());
  auto measured = probe_latency(server.url("/v1"));
  ASSERT_TRUE(measured) << measured.error().chain();
  EXPECT_LT(*measured, 5000u);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1");  // nothing appended to the stored URL
  EXPECT_EQ(requests[0].body, "");
  for (const char* name : {"authorization", "x-api-key", "user-agent"}) {
    EXPECT_FALSE(requests[0].header(name)) << name;
  }
}

TEST(LatencyProbe, FailedRequestsCarryTheRequestPrefix) {
  test::clear_proxy_environment();
  struct Case {
    std::string name;
    std::string url;
  };
  // closed_origin() runs while the table is built, so its server is gone before the first probe
  // starts.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"no scheme", "127.0.0.1/v1"},
      {"no host", "http:///v1"},
      {"nothing listens", closed_origin() + "/v1"},
      {"not http", "ftp://127.0.0.1/v1"},
  };
  for (const auto& c : cases) {
    auto measured = probe_latency(c.url);
    ASSERT_FALSE(measured) << c.name;
    EXPECT_TRUE(measured.error().message.starts_with("Request failed: "))
        << c.name << ": " << measured.error().message;
  }
}

TEST(LatencyProbe, ASilentServerEndsAtTheLimit) {
  test::clear_proxy_environment();
  // Nothing opens this gate. The script reads the request and then waits, so the client is
  // connected but gets no answer. Capturing the pointer by value keeps the gate alive as long as
  // the script.
  auto never = std::make_shared<test::Gate>();
  test::LoopbackServer server([never](test::Connection& c) {
    (void)c.read_request();
    (void)c.wait(*never);
  });
  auto measured = probe_latency(server.url("/v1"));
  ASSERT_FALSE(measured);
  EXPECT_TRUE(measured.error().message.starts_with("Request failed: ")) << measured.error().message;
  // A refused connection has the same prefix, so this text is what shows that the time limit ended
  // the request.
  EXPECT_NE(measured.error().message.find("timed out"), std::string::npos) << measured.error().message;
}

TEST(SessionLatency, ReportsTheCachedModelOfTheLiveEntry) {
  test::clear_proxy_environment();
  test::LoopbackServer server(answer_404());
  const std::string id = create_session_id();
  SessionEntry entry = new_session_entry(id, std::make_shared<AgentState>());
  // Written directly, because the entry is still local to this test; after the insert the cell is
  // reached through the manager.
  entry.turn->value.cached_model_info =
      CachedModelInfo{server.url("/v1"), "loopback", "gpt-4o-mini", "gpt-4o-mini-2024"};
  SessionManager& sessions = SessionManager::shared();
  ASSERT_TRUE(sessions.insert(std::move(entry)));

  auto result = check_session_latency(sessions, id);
  ASSERT_TRUE(result) << result.error().chain();
  // The measured time varies, so it is copied from the result into the expected value; the
  // comparison thus covers the other three fields.
  EXPECT_EQ(*result, (LatencyResult{result->latency_ms, "loopback", "gpt-4o-mini", "gpt-4o-mini-2024"}));
  EXPECT_EQ(server.requests().size(), 1u);

  (void)sessions.with_turn_state(id, [](TurnState& turn) { turn.cached_model_info.base_url = ""; });
  auto empty = check_session_latency(sessions, id);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().message.starts_with("Request failed: ")) << empty.error().message;

  // The shared manager outlives the test. Removing the entry cleans up and also sets up the last
  // case, an id that is no longer live.
  sessions.remove(id);
  EXPECT_EQ(check_session_latency(sessions, id).error().message, "Session not found");
}

}  // namespace
}  // namespace libdrov::session
