// The HTTP client of the application services when the extra CA file is unusable.
#include "app/service_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "support/watchdog.h"
#include "unit/app/service_server.h"

namespace libdrov::app {
namespace {

using ::testing::StartsWith;

TEST(ServiceHttpClient, ABrokenExtraCaFileKeepsTheTimeLimits) {
  test::clear_proxy_environment();
  const auto dir = fixtures::test_dir("ca");
  // A server that takes the request and never answers it.
  test::Gate never;
  test::LoopbackServer silent([&](test::Connection& connection) {
    (void)connection.read_request();
    (void)connection.wait(never);
  });
  struct Case {
    const char* name;
    std::string extra_ca_file;
  };
  const std::vector<Case> cases = {
      {"missing file", (dir / "missing.pem").string()},
      {"a directory", dir.string()},
  };
  for (const auto& c : cases) {
    AppServiceSettings settings;
    settings.extra_ca_file = c.extra_ca_file;
    const base::http::Client client = service_http_client(settings, std::chrono::seconds(1));
    // Without its time limit the call would wait for ever; the watchdog then cancels it instead.
    const test::Watchdog watchdog;
    const auto answer = client.send({"GET", silent.url("/welcome.json"), {}, ""}, watchdog.token(), 1024);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_THAT(answer.error().message, StartsWith("error sending request for url (" +
                                                   silent.url("/welcome.json") + "): operation timed out"))
        << c.name;
  }
}

}  // namespace
}  // namespace libdrov::app
