// The welcome fetch and its cache against a local HTTPS server whose certificate the settings
// trust: the request it sends, the documents it accepts, and the texts of every failure.
#include "app/welcome_fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app/welcome_cache.h"
#include "base/version.h"
#include "support/loopback_server.h"
#include "unit/app/service_server.h"

namespace libdrov::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Holds just the two required members. The text is 46 characters long, and the "trailing" failure
// below counts its column from that.
constexpr std::string_view kMinimal = R"({"latest_version":"0.8.0","latest_release":{}})";

TEST(WelcomeFetch, SendsTheClientHeadersWithACacheBuster) {
  fixtures::ServiceServer server;
  server.route_json("/welcome.json", std::string(kMinimal));
  config::RuntimeConfig runtime;
  // The code diff theme is left unset on purpose, to compare a missing setting with the empty
  // language below.
  runtime.default_model_id = "model-x";
  runtime.code_highlight_theme = "dark";
  runtime.language = "";  // empty: not sent
  runtime.is_welcome_wizard_done = false;
  auto msg = fetch_welcome_msg(server.settings(server.url("/welcome.json"), runtime), {});
  // gtest evaluates the streamed text only when the assertion fails, so error() is read only if
  // there is an error.
  ASSERT_TRUE(msg) << msg.error().message;

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  // regex_match must cover the whole target, so nothing may follow the digits of the cache buster.
  EXPECT_TRUE(std::regex_match(request.target, std::regex("/welcome\\.json\\?t=[0-9]{10,}")))
      << request.target;
  EXPECT_EQ(request.header("accept"), "application/json");
  EXPECT_EQ(request.header("x-os-version"),
            std::string(base::os_name()) + " " + std::string(base::arch_name()));
  EXPECT_EQ(request.header("x-drovane-version"), base::kVersion);
  // The empty default makes a missing header fail the match instead of reading an empty optional.
  EXPECT_TRUE(
      std::regex_match(std::string(request.header("x-device-id").value_or("")), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(request.header("x-default-model"), "model-x");
  EXPECT_EQ(request.header("x-code-highlight-theme"), "dark");
  EXPECT_EQ(request.header("x-code-diff-theme"), std::nullopt);
  EXPECT_EQ(request.header("x-language"), std::nullopt);
  // A false flag is sent as text; only unset and empty values lose their header.
  EXPECT_EQ(request.header("x-welcome-wizard-done"), "false");
  EXPECT_EQ(request.header("user-agent"), base::user_agent());
}

TEST(WelcomeFetch, TheAddressIsHttpsOnlyAndNothingIsSentOtherwise) {
  fixtures::ServiceServer server;
  server.route_json("/welcome.json", std::string(kMinimal));
  const std::string https = server.url("/welcome.json");
  // Dropping the five letters of "https" leaves "://" and the rest, so this is the same host, port
  // and path under the other scheme.
  const std::string http = "http" + https.substr(5);
  struct Case {
    std::string configured;
    std::string failure;  // empty: fetched
  };
  // A pair of backquotes is taken off together with the blanks around and inside it, while a lone
  // backquote stays and is refused. The scheme check is case-sensitive, so "HTTPS" is refused as
  // well, and the message repeats the address with its letters unchanged.
  const Case cases[] = {
      {" `  " + https + " ` ", ""},
      {http, "Security error: welcome_api must use HTTPS. Got: " + http},
      {"HTTPS" + https.substr(5), "Security error: welcome_api must use HTTPS. Got: HTTPS" + https.substr(5)},
      {"", "Security error: welcome_api must use HTTPS. Got: "},
      {"`", "Security error: welcome_api must use HTTPS. Got: `"},
      {"https://", "builder error: No host part in the URL"},  // long enough; the client refuses it
  };
  std::size_t fetched = 0;
  for (const auto& c : cases) {
    auto msg = fetch_welcome_msg(server.settings(c.configured), {});
    if (c.failure.empty()) {
      EXPECT_TRUE(msg) << c.configured << ": " << msg.error().message;
      ++fetched;
    } else {
      ASSERT_FALSE(msg) << c.configured;
      EXPECT_EQ(msg.error().message, c.failure);
    }
  }
  // Refused addresses must leave no trace on the server; only the fetches counted above may show
  // up.
  EXPECT_EQ(server.requests().size(), fetched);
}

TEST(WelcomeFetch, AHeaderValueWithAControlByteIsRefusedBeforeSending) {
  fixtures::ServiceServer server;
  server.route_json("/welcome.json", std::string(kMinimal));
  // A line feed inside a value would end the header line and start another one, here X-Evil. The
  // other two values cover DEL and a low control byte.
  for (const char* theme : {"dark\nX-Evil: 1", "a\x7f", "a\x01"}) {
    config::RuntimeConfig runtime;
    runtime.code_diff_theme = theme;
    auto msg = fetch_welcome_msg(server.settings(server.url("/welcome.json"), runtime), {});
    ASSERT_FALSE(msg);
    EXPECT_EQ(msg.error().message, "failed to parse header value");
  }
  // Checked before the valid fetch below, whose request would otherwise be counted too.
  EXPECT_TRUE(server.requests().empty());
  // Tabs and bytes from 128 up are sent as they are.
  config::RuntimeConfig runtime;
  runtime.language = "z\th\xc3\xa9";
  ASSERT_TRUE(fetch_welcome_msg(server.settings(server.url("/welcome.json"), runtime), {}));
  EXPECT_EQ(server.requests().back().header("x-language"), "z\th\xc3\xa9");
}

TEST(WelcomeFetch, FailureTexts) {
  fixtures::ServiceServer server;
  // Longer than the 240 characters an error quotes, so the expected text also proves the cut.
  const std::string html =
      "<html><head><title>Bad gateway</title></head><body>" + std::string(300, 'x') + "</body>";
  const std::string wide = "\xc3\xa9";  // two bytes, one character
  std::string long_wide;
  // 250 characters make 500 bytes. The quoted head keeps 240 characters, which is 480 bytes; a cut
  // by bytes would keep only 120 of them.
  for (int i = 0; i < 250; ++i) long_wide += wide;
  struct Case {
    const char* name;
    fixtures::Reply reply;
    std::string failure;
  };
  // Status 525 has a text of its own, while other failures show the reason phrase or "<unknown
  // status code>". A reply without a Content-Type leaves that place in the message empty. Columns
  // count from 1: in "trailing" the document fills 46 columns, the blank is 47, and the stray x is
  // reported at 48.
  const Case cases[] = {
      {"525",
       {525, {}, "x"},
       "Failed to fetch welcome.json: HTTP 525 (SSL Handshake Failed). This is likely a server-side "
       "connection "
       "issue, please try again later."},
      {"503", {503, {}, "x"}, "Failed to fetch welcome.json: HTTP 503 Service Unavailable"},
      {"599", {599, {}, "x"}, "Failed to fetch welcome.json: HTTP 599 <unknown status code>"},
      {"no latest_release",
       {200, {{"Content-Type", "application/json"}}, R"({"latest_version":"0.8.0"})"},
       "Failed to decode welcome.json (content-type: application/json): welcome.json is not valid JSON: "
       "missing "
       "field `latest_release` at line 1 column 26. body_head: {\"latest_version\":\"0.8.0\"}"},
      {"html page",
       {200, {{"Content-Type", "text/html; charset=utf-8"}}, html},
       "Failed to decode welcome.json (content-type: text/html; charset=utf-8): welcome.json is not valid "
       "JSON: "
       "expected value at line 1 column 1. body_head: " +
           html.substr(0, 240)},
      {"characters, not bytes",
       {200, {}, long_wide},
       "Failed to decode welcome.json (content-type: ): welcome.json is not valid JSON: expected value at "
       "line 1 "
       "column 1. body_head: " +
           long_wide.substr(0, 480)},
      {"trailing",
       {200, {}, std::string(kMinimal) + " x"},
       "Failed to decode welcome.json (content-type: ): welcome.json is not valid JSON: trailing characters "
       "at line "
       "1 column 48. body_head: " +
           std::string(kMinimal) + " x"},
  };
  for (const auto& c : cases) {
    // Routing the same path again replaces the reply, so each case sees only its own.
    server.route("/welcome.json", c.reply);
    auto msg = fetch_welcome_msg(server.settings(), {});
    ASSERT_FALSE(msg) << c.name;
    EXPECT_EQ(msg.error().message, c.failure) << c.name;
  }
}

TEST(WelcomeFetch, BodyIsDecodedWithTheCharsetOfItsContentType) {
  fixtures::ServiceServer server;
  // The byte e9 is "é" in ISO-8859-1 but not valid UTF-8 by itself. It must be converted before
  // parsing and comes out as the two bytes c3 a9.
  server.route("/welcome.json", {200,
                                 {{"Content-Type", "application/json; charset=ISO-8859-1"}},
                                 "{\"welcome_news\":{\"fr\":[\"caf\xe9\"]},\"latest_version\":\"0.7.5\","
                                 "\"latest_release\":{}}"});
  auto msg = fetch_welcome_msg(server.settings(), {});
  ASSERT_TRUE(msg) << msg.error().message;
  EXPECT_EQ(msg->welcome_news.at("fr"), std::vector<std::string>{"caf\xc3\xa9"});
}

TEST(WelcomeFetch, RefusesARedirectFromHttpsToHttpAndAnUntrustedPeer) {
  fixtures::ServiceServer server;
  // This server would serve a valid document, so the fetch can fail only because the redirect is
  // refused.
  test::LoopbackServer plain(test::each_request(
      [](const test::RecordedRequest&, test::Connection& c) { c.respond_json(200, kMinimal); }));
  server.route("/welcome.json", {302, {{"Location", plain.url("/welcome.json")}}, ""});
  auto redirected = fetch_welcome_msg(server.settings(), {});
  ASSERT_FALSE(redirected);
  // The message names the address that sent the redirect, not the one it pointed to.
  EXPECT_EQ(redirected.error().message, "error following redirect for url (" + server.url("/welcome.json") +
                                            "): redirect from https to http refused");
  EXPECT_TRUE(plain.requests().empty());

  AppServiceSettings untrusting = server.settings();
  // The extra CA file is what makes the test server's certificate acceptable. Without it the
  // connection fails before any reply, so the redirect still routed above plays no part.
  untrusting.extra_ca_file.clear();
  auto refused = fetch_welcome_msg(untrusting, {});
  ASSERT_FALSE(refused);
  // Only the start of the message and the word "certificate" are fixed; the wording around them is
  // left open.
  EXPECT_THAT(refused.error().message,
              StartsWith("error sending request for url (" + server.url("/welcome.json")));
  EXPECT_THAT(refused.error().message, HasSubstr("certificate"));
}

TEST(WelcomeCache, HoldsTheLastGoodDocumentWithItsOwnUpdateFlag) {
  fixtures::ServiceServer server;
  WelcomeMsgCache cache;
  // A cache that was never filled gives no text at all, not an empty document.
  EXPECT_EQ(cached_welcome_msg_json(cache), std::nullopt);

  server.route_json("/welcome.json", std::string(kMinimal));
  // Members missing from the reply are written as empty maps. The flag is true because 0.8.0 is
  // newer than the running 0.7.5.
  ASSERT_TRUE(cached_welcome_msg(cache, server.settings(), {}));
  EXPECT_EQ(
      cached_welcome_msg_json(cache),
      R"({"release_news":{},"welcome_news":{},"has_update":true,"latest_version":"0.8.0","latest_release":{}})");

  // The service's own flag does not count; the running version decides.
  server.route_json("/welcome.json",
                    R"({"has_update":true,"latest_version":"0.7.5","latest_release":{"a":"u"},
                                         "release_news":{"k":["n1","n2"]}})");
  // A filled cache does not stop the fetch: each call asks the server again, and a good document
  // replaces the one held.
  ASSERT_TRUE(cached_welcome_msg(cache, server.settings(), {}));
  const std::string second =
      R"({"release_news":{"k":["n1","n2"]},"welcome_news":{},"has_update":false,"latest_version":"0.7.5","latest_release":{"a":"u"}})";
  EXPECT_EQ(cached_welcome_msg_json(cache), second);

  // A failed refresh keeps the document.
  server.route("/welcome.json", {500, {}, "down"});
  // The caller gets the error even though an older document is held; that document is still there
  // to be read through cached_welcome_msg_json.
  auto failed = cached_welcome_msg(cache, server.settings(), {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Failed to fetch welcome.json: HTTP 500 Internal Server Error");
  EXPECT_EQ(cached_welcome_msg_json(cache), second);
}

}  // namespace
}  // namespace libdrov::app
