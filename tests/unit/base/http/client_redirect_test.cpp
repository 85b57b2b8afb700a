/*
 * Checks how Client::send follows redirects, by scripting loopback servers and then reading back
 * the requests they recorded. The servers are built first, since the request URLs are made from
 * them; one client then sends, and both the returned result and what reached the servers are
 * judged. The first test covers which headers, method and body survive a hop. The second covers
 * where following stops: at the hop limit, at an answer with nowhere to go, and at a scheme the
 * client will not fetch.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/http/client.h"
#include "support/loopback_server.h"

namespace libdrov::base::http {
namespace {

using test::Connection;
using test::LoopbackServer;
using test::RecordedRequest;

class HttpRedirect : public ::testing::Test {
 protected:
  // A proxy named in the environment would take the loopback requests away from the servers below.
  static void SetUpTestSuite() { test::clear_proxy_environment(); }
};

// The first four carry credentials and must be dropped on a hop to another origin; X-Trace is the
// control that must survive it. Order matters, as recorded headers are compared with this list as
// a whole.
const Headers kSent = {{"Authorization", "Bearer sk"},
                       {"x-api-key", "k"},
                       {"x-goog-api-key", "g"},
                       {"Cookie", "c=1"},
                       {"X-Trace", "t"}};

// Keeps the request's own header order and any repeats, so a header sent twice also fails the
// comparison with kSent.
Headers credentials_and_trace(const RecordedRequest& request) {
  Headers out;
  for (const Header& header : request.headers) {
    for (std::string_view name : {"Authorization", "x-api-key", "x-goog-api-key", "Cookie", "X-Trace"}) {
      if (equals_ignore_case(header.name, name)) out.push_back(header);
    }
  }
  return out;
}

TEST_F(HttpRedirect, CredentialsStayOnlyOnTheSameOrigin) {
  // Declared before `server`, whose handler asks it for a URL, so it outlives that handler. Its
  // different port makes it a different origin.
  LoopbackServer other(test::each_request([](const RecordedRequest& request, Connection& connection) {
    connection.respond(200, {}, "other:" + request.method + ":" + request.body);
  }));
  LoopbackServer server(test::each_request([&](const RecordedRequest& request, Connection& connection) {
    if (request.target == "/same") {
      connection.respond(302, {{"Location", "/final?n=1"}}, "moved");
    } else if (request.target == "/cross") {
      // A 307 obliges the client to repeat method and body, so `other` must see the POST with its
      // JSON.
      connection.respond(307, {{"Location", other.url("/landing")}}, "");
    } else {
      connection.respond(200, {}, "final:" + request.method + ":" + request.body);
    }
  }));
  const Client client = *Client::create({.timeout = std::chrono::seconds(30)});

  auto same = client.send({"GET", server.url("/same"), kSent, ""}, {}, kErrorBodyLimit);
  ASSERT_TRUE(same.has_value()) << same.error().message;
  EXPECT_EQ(same->status, 200);
  EXPECT_EQ(same->body, "final:GET:");

  auto cross = client.send({"POST", server.url("/cross"), kSent, "{\"a\":1}"}, {}, kErrorBodyLimit);
  ASSERT_TRUE(cross.has_value()) << cross.error().message;
  EXPECT_EQ(cross->body, "other:POST:{\"a\":1}");

  const auto first = server.requests();
  // /same, /final?n=1 and /cross; the landing went to `other`.
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[1].target, "/final?n=1");
  EXPECT_EQ(credentials_and_trace(first[1]), kSent);
  EXPECT_EQ(first[0].connection, first[1].connection) << "the redirect's connection is reused";
  const auto landed = other.requests();
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].target, "/landing");
  EXPECT_EQ(credentials_and_trace(landed[0]), (Headers{{"X-Trace", "t"}}));
}

TEST_F(HttpRedirect, EndsAfterTenHopsAndReturnsUnfollowableAnswers) {
  LoopbackServer server(test::each_request([](const RecordedRequest& request, Connection& connection) {
    if (request.target == "/no-location") {
      connection.respond(302, {}, "stay");
    } else if (request.target == "/to-file") {
      connection.respond(301, {{"Location", "file:///etc/passwd"}}, "");
    } else {
      // Answers /loop with itself, so following it has no natural end.
      connection.respond(302, {{"Location", "/loop"}}, "");
    }
  }));
  const Client client = *Client::create({.timeout = std::chrono::seconds(30)});

  auto loop = client.send({"GET", server.url("/loop?k=secret"), {}, ""}, {}, kErrorBodyLimit);
  ASSERT_FALSE(loop.has_value());
  // The whole message is compared, so `k=secret` from the first URL must not show up in it.
  EXPECT_EQ(loop.error().message,
            "error following redirect for url (" + server.url("/loop") + "): too many redirects");
  // The first request plus ten followed redirects; the 302 that answers the eleventh request is
  // the one refused.
  EXPECT_EQ(server.requests().size(), 11u);

  // Without a Location the 302 is handed back as an ordinary response, not as an error.
  auto stay = client.send({"GET", server.url("/no-location"), {}, ""}, {}, kErrorBodyLimit);
  ASSERT_TRUE(stay.has_value()) << stay.error().message;
  EXPECT_EQ(stay->status, 302);
  EXPECT_EQ(stay->body, "stay");

  // The error names the URL that sent the redirect, and the refused target appears by its scheme
  // alone.
  auto file = client.send({"GET", server.url("/to-file"), {}, ""}, {}, kErrorBodyLimit);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message, "error following redirect for url (" + server.url("/to-file") +
                                      "): builder error: unsupported URL scheme `file`");
}

}  // namespace
}  // namespace libdrov::base::http
