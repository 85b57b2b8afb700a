/*
 * Checks the per-scope record of screenshots and trace bytes, its limits and its removal when
 * idle, on a virtual clock that moves only when a test advances it. The screenshot count check
 * reads the count, and an accepted size check raises it, so callers run them in that order. Both
 * also mark the scope as used, which is what idle eviction goes by.
 */
#include "llm/tools/web/usage_registry.h"

#include <gtest/gtest.h>

#include <chrono>

namespace libdrov::llm::tools::web {
namespace {

using std::chrono::milliseconds;

class BrowserUsage : public ::testing::Test {
 protected:
  void SetUp() override { clock.advance(std::chrono::hours(24)); }
  // Declared before the registry because members are built in order and the registry is
  // constructed from the clock.
  base::runtime::VirtualClock clock;
  BrowserUsageRegistry registry{clock};
};

TEST_F(BrowserUsage, ScreenshotCountStopsAtTheLimitUntilTheScopeGoes) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(registry.check_screenshot_count("s", 20)) << i;
    // This call does the counting: after 20 rounds the count is 20, and the next count check is
    // refused because the limit is already reached.
    ASSERT_TRUE(registry.check_screenshot_size("s", 100, 2097152)) << i;
  }
  auto refused = registry.check_screenshot_count("s", 20);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Screenshot count exceeds limit for session 's': 20");
  EXPECT_TRUE(registry.check_screenshot_count("other", 20)) << "scopes count apart";
  EXPECT_EQ(registry.usage("s")->screenshot_count, 20u) << "the count check never counts";

  registry.remove("s");
  EXPECT_FALSE(registry.usage("s"));
  EXPECT_TRUE(registry.check_screenshot_count("s", 20));
}

TEST_F(BrowserUsage, IdleScopesAreDroppedAfterFortyMinutes) {
  ASSERT_TRUE(registry.check_screenshot_size("idle", 1, 10));
  ASSERT_TRUE(registry.check_screenshot_size("busy", 1, 10));
  clock.advance(milliseconds(kBrowserScopeIdleMs));
  // A count check adds no screenshot but renews the last use. At the second eviction "busy" is 1
  // ms old, while "idle" is one millisecond past the limit.
  ASSERT_TRUE(registry.check_screenshot_count("busy", 10));
  registry.evict_idle();
  EXPECT_TRUE(registry.usage("idle")) << "exactly 40 minutes is not more than 40 minutes";
  clock.advance(milliseconds(1));
  registry.evict_idle();
  EXPECT_FALSE(registry.usage("idle"));
  ASSERT_TRUE(registry.usage("busy"));
  EXPECT_EQ(registry.usage("busy")->screenshot_count, 1u);
}

TEST_F(BrowserUsage, ScreenshotSizeRefusedWithoutTouchingTheRegistry) {
  auto refused = registry.check_screenshot_size("s", 2097153, 2097152);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Screenshot exceeds max size: 2097153 > 2097152 bytes");
  EXPECT_FALSE(registry.usage("s"));
  // A screenshot of zero bytes is accepted and still counts as one.
  ASSERT_TRUE(registry.check_screenshot_size("s", 0, 2097152));
  EXPECT_EQ(registry.usage("s")->screenshot_count, 1u);
}

TEST_F(BrowserUsage, TraceLimitsPerScopeThenOverAllScopes) {
  // The steps share one registry, so their order matters. Scope "a" reaches 100, then "b" is
  // refused at 100 + 51 = 151 and accepted at exactly 150. The huge step meets "b" at 50, where a
  // plain 64-bit sum would wrap to 49; the sum stays at the largest value instead, and the scope
  // limit is reported before the total.
  struct Step {
    const char* scope;
    std::uint64_t size;
    const char* error;  // empty: accepted
  };
  // Scope limit 100, total limit 150.
  const std::vector<Step> steps = {
      {"a", 60, ""},
      {"a", 41, "Trace size exceeds per-session limit for 'a': 101 > 100"},
      {"a", 40, ""},
      {"b", 51, "Trace size exceeds total limit: 151 > 150"},
      {"b", 50, ""},
      {"b", 18446744073709551615ull,
       "Trace size exceeds per-session limit for 'b': 18446744073709551615 > 100"},
      {"c", 0, ""},
  };
  for (const Step& step : steps) {
    auto got = registry.check_trace_limits(step.scope, step.size, 100, 150);
    if (*step.error == '\0') {
      EXPECT_TRUE(got) << step.scope << " " << step.size << ": " << got.error().message;
    } else {
      ASSERT_FALSE(got) << step.scope << " " << step.size;
      EXPECT_EQ(got.error().message, step.error);
    }
  }
  EXPECT_EQ(registry.usage("a")->trace_bytes, 100u);
  EXPECT_EQ(registry.usage("b")->trace_bytes, 50u) << "a refused trace is not accounted";
  EXPECT_EQ(registry.usage("c")->trace_bytes, 0u);
}

TEST_F(BrowserUsage, RecordsCarryTheirLastUseInUnixMilliseconds) {
  ASSERT_TRUE(registry.check_screenshot_count("s", 1));
  const auto now_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<milliseconds>(clock.wall_now().time_since_epoch()).count());
  // The clock has not moved since the check, so the time matches exactly. The zero counts show
  // that a check which adds nothing still creates the record.
  EXPECT_EQ(registry.usage("s"), (BrowserScopeUsage{0, 0, now_ms}));
}

}  // namespace
}  // namespace libdrov::llm::tools::web
