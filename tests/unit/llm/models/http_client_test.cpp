/*
 * Builds HTTP clients from settings and checks them from both ends: the options a client reports,
 * and the User-Agent header a loopback server records when that client sends a request. Extra text
 * that cannot be a header value has to fail the build, and the shared client has to be one object
 * for the process.
 */
#include "llm/models/http_client.h"

#include <gtest/gtest.h>

#include "base/version.h"
#include "support/loopback_server.h"

namespace libdrov::llm::models {
namespace {

using test::Connection;
using test::LoopbackServer;
using test::RecordedRequest;

TEST(BuildHttpClient, SendsTheUserAgentWithTheOptionalExtraText) {
  test::clear_proxy_environment();
  LoopbackServer server(
      test::each_request([](const RecordedRequest&, Connection& c) { c.respond(200, {}, "ok"); }));
  struct Row {
    std::optional<std::string> extra;
    std::string expected;
  };
  // Absent and empty extra text both give the bare user agent, with no trailing space; "plan-mode"
  // follows it after one space.
  const Row rows[] = {
      {std::nullopt, base::user_agent()},
      {"", base::user_agent()},
      {"plan-mode", base::user_agent() + " plan-mode"},
  };
  for (const Row& row : rows) {
    auto client = build_http_client({row.extra, 600, 600, true});
    ASSERT_TRUE(client.has_value()) << client.error().message;
    EXPECT_EQ(client->options().timeout, std::chrono::seconds(600));
    EXPECT_EQ(client->options().connect_timeout, std::chrono::seconds(600));
    EXPECT_TRUE(client->options().tune_pool);
    auto response = client->send({"GET", server.url("/"), {}, ""}, {}, base::http::kErrorBodyLimit);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(server.requests().back().header("user-agent"), row.expected) << row.expected;
  }
}

TEST(BuildHttpClient, ExtraTextThatIsNotAHeaderValueFails) {
  // The line feed fails the build itself, so the error arrives before a request exists.
  auto client = build_http_client({"line\nfeed", 10, 600, true});
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().message,
            "Failed to build HTTP client: builder error: invalid HTTP header value for `User-Agent`: holds a "
            "control character other than tab");
}

TEST(SharedHttpClient, IsOneClientWithTheProcessSettings) {
  const auto first = shared_http_client();
  // Equal handles mean that the second call built no new client.
  EXPECT_EQ(first, shared_http_client());
  EXPECT_EQ(first->options().timeout, std::chrono::seconds(600));
  EXPECT_EQ(first->options().user_agent, base::user_agent());
}

}  // namespace
}  // namespace libdrov::llm::models
