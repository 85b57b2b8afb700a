#include "base/http/retry_after.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace libdrov::base::http {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Sun, 06 Nov 1994 08:49:37 GMT, the date RFC 9110 writes its examples with.
const auto kNow = std::chrono::sys_days(std::chrono::year(1994) / 11 / 6) + 8h + 49min + 37s;

TEST(RetryAfter, SecondsOrAnHttpDate) {
  struct Case {
    std::string value;
    std::optional<milliseconds> wait;
  };
  const std::vector<Case> cases = {
      {"2", 2s},
      {"0", 0s},
      {" 120 ", 120s},
      {"3600", 3600s},
      {"99999999999999999999999", kLongestRetryAfter},
      // The three date forms, two seconds ahead.
      {"Sun, 06 Nov 1994 08:49:39 GMT", 2s},
      {"Sunday, 06-Nov-94 08:49:39 GMT", 2s},
      {"Sun Nov  6 08:49:39 1994", 2s},
      {"Mon, 07 Nov 1994 08:49:37 GMT", 24h},
      // A date already past waits nothing.
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0s},
      {"Fri, 01 Jan 1990 00:00:00 GMT", 0s},
      // Dates beyond what the clock's own ticks can count still compare as the calendar says.
      {"Fri, 31 Dec 9999 23:59:59 GMT", kLongestRetryAfter},
      {"Fri Dec 31 23:59:59 9999", kLongestRetryAfter},
      {"Mon, 01 Jan 1000 00:00:00 GMT", 0s},
      // Not a wait: the existing back-off applies.
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"+3", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"2s", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:39 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 25:49:39 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:39 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:39 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:39 GMT trailing", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value, kNow), c.wait) << c.value;
}

TEST(RetryAfter, TwoDigitYearsAreAtMostFiftyYearsAhead) {
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 1 / 1) + 0s;
  EXPECT_EQ(parse_retry_after("Thursday, 01-Jan-26 00:00:05 GMT", now), 5s);
  // 76 read as 2076 would be more than 50 years ahead: it is 1976, long past.
  EXPECT_EQ(parse_retry_after("Thursday, 01-Jan-76 00:00:05 GMT", now), 0s);
}

TEST(RetryAfter, OnlyTooManyRequestsAndServiceUnavailableCarryOne) {
  const Headers headers = {{"Content-Type", "application/json"}, {"Retry-After", "7"}, {"retry-after", "9"}};
  EXPECT_EQ(retry_after_of(429, headers, kNow), 7s);
  EXPECT_EQ(retry_after_of(503, headers, kNow), 7s);
  EXPECT_EQ(retry_after_of(500, headers, kNow), std::nullopt);
  EXPECT_EQ(retry_after_of(200, headers, kNow), std::nullopt);
  EXPECT_EQ(retry_after_of(429, {{"Content-Type", "application/json"}}, kNow), std::nullopt);
}

}  // namespace
}  // namespace libdrov::base::http
