// The update check against a local HTTPS server: which welcome documents announce an update for
// this platform, and where the checksum comes from.
#include "app/update_check.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "support/loopback_server.h"
#include "unit/app/service_server.h"

namespace libdrov::app {
namespace {

// A welcome document announcing `version` with the release entry `releases` (a JSON object).
std::string document(std::string_view version, std::string_view releases) {
  // fmt reads doubled braces as literal ones. Neither argument is escaped for JSON, so the version
  // must hold no quotes or backslashes and the releases must already be valid JSON.
  return fmt::format(R"({{"latest_version":"{}","latest_release":{}}})", version, releases);
}

// The key is asked from platform_key() at run time, so the entry counts as this platform's release
// on whichever machine runs the tests.
std::string platform_entry(std::string_view url) {
  return fmt::format(R"({{"{}":"{}"}})", platform_key(), url);
}

// On a platform that neither branch names, the body is empty and the test passes without checking
// a key.
TEST(UpdateCheck, PlatformKeyNamesThisBuild) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(platform_key(), "linux-x86_64");
#elif defined(__APPLE__) && defined(__aarch64__)
  EXPECT_EQ(platform_key(), "darwin-aarch64");
#endif
}

TEST(UpdateCheck, ChecksumIsTheFirstWord) {
  EXPECT_EQ(checksum_from_text("abc123  drovane.zip\n"), "abc123");
  // The em space and the no-break space count as blanks too: the first is skipped, the second ends
  // the word.
  EXPECT_EQ(checksum_from_text("\u2003abc\u00a0x"), "abc");
  EXPECT_EQ(checksum_from_text(" \n\t"), std::nullopt);
  EXPECT_EQ(checksum_from_text(""), std::nullopt);
}

TEST(UpdateCheck, Results) {
  fixtures::ServiceServer server;
  const std::string release = server.url("/releases/drovane.zip");
  // Nothing is routed for missing.zip.sha256, and the "no checksum file" case depends on that.
  server.route("/releases/drovane.zip.sha256", {200, {}, "0123abcd  drovane.zip\n"});
  server.route("/releases/blank.zip.sha256", {200, {}, " \r\n "});
  const std::string blank = server.url("/releases/blank.zip");
  const std::string missing = server.url("/releases/missing.zip");
  struct Case {
    const char* name;
    std::string welcome;
    UpdateInfo expected;
    std::size_t requests;  // the welcome request included
  };
  // Every case is measured against 0.7.5 as the running version, so these expectations and the
  // versions in the table move together with it.
  auto info = [](bool has, std::string latest, std::optional<std::string> url,
                 std::optional<std::string> sum) {
    return UpdateInfo{has, "0.7.5", std::move(latest), std::move(url), std::move(sum)};
  };
  // An update needs both a newer version and an entry for this platform. If either is lacking, the
  // URL and checksum stay empty and only the welcome document is requested. A checksum that is
  // blank or can't be had still leaves the update announced.
  const Case cases[] = {
      {"same version", document("0.7.5", platform_entry(release)), info(false, "0.7.5", {}, {}), 1},
      {"older version", document("v0.7.4", platform_entry(release)), info(false, "v0.7.4", {}, {}), 1},
      {"another platform only", document("0.8.0", R"({"other-os":"https://x/y"})"),
       info(false, "0.8.0", {}, {}), 1},
      {"newer", document("0.8.0", platform_entry(release)), info(true, "0.8.0", release, "0123abcd"), 2},
      {"blanks and backquotes", document("0.8.0", platform_entry(" ` " + release + " ` ")),
       info(true, "0.8.0", release, "0123abcd"), 2},
      {"blank checksum file", document("0.8.0", platform_entry(blank)), info(true, "0.8.0", blank, {}), 2},
      {"no checksum file", document("0.8.0", platform_entry(missing)), info(true, "0.8.0", missing, {}), 2},
      // Not https: reported as it is, and its checksum is not asked for.
      {"one backquote", document("0.8.0", platform_entry("`")), info(true, "0.8.0", "`", {}), 1},
      {"empty url", document("0.8.0", platform_entry("")), info(true, "0.8.0", "", {}), 1},
      {"http url", document("0.8.0", platform_entry("http://127.0.0.1:1/r.zip")),
       info(true, "0.8.0", "http://127.0.0.1:1/r.zip", {}), 1},
  };
  // The server keeps its record of requests across cases, so each case is judged by the growth
  // since the previous one.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    server.route_json("/welcome.json", c.welcome);
    auto result = check_for_update(server.settings(), {});
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    EXPECT_EQ(*result, c.expected) << c.name;
    const auto requests = server.requests();
    EXPECT_EQ(requests.size() - seen, c.requests) << c.name;
    if (c.requests == 2) {
      // No cache buster and no headers of its own.
      const std::string path = c.expected.release_url->substr(server.url("").size());
      // The whole target is compared, so a query such as the welcome fetch's "?t=" would fail
      // here. Cutting the server's base address off the expected URL leaves a path such as
      // /releases/drovane.zip.
      EXPECT_EQ(requests.back().target, path + ".sha256") << c.name;
      EXPECT_EQ(requests.back().header("x-device-id"), std::nullopt) << c.name;
    }
    seen = requests.size();
  }
}

// A failed welcome fetch is passed on with its own text, unlike a failed checksum request, which
// only leaves the checksum empty.
TEST(UpdateCheck, FailsOnlyWithTheWelcomeFetch) {
  fixtures::ServiceServer server;
  server.route("/welcome.json", {500, {}, "down"});
  auto result = check_for_update(server.settings(), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to fetch welcome.json: HTTP 500 Internal Server Error");
}

TEST(UpdateCheck, ChecksumRedirectedToHttpIsNotTaken) {
  fixtures::ServiceServer server;
  // This server would answer with a usable checksum, so an empty result can't be blamed on an
  // unreadable body.
  test::LoopbackServer plain(test::each_request(
      [](const test::RecordedRequest&, test::Connection& c) { c.respond(200, {}, "feedface  x.zip\n"); }));
  const std::string release = server.url("/r.zip");
  server.route_json("/welcome.json", document("0.8.0", platform_entry(release)));
  server.route("/r.zip.sha256", {302, {{"Location", plain.url("/r.zip.sha256")}}, ""});
  auto result = check_for_update(server.settings(), {});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->has_update);
  EXPECT_EQ(result->release_checksum, std::nullopt);
  // The redirect must not be followed at all; dropping the answer after asking for it would not be
  // enough.
  EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
}  // namespace libdrov::app
