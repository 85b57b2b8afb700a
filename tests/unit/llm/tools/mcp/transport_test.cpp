#include "llm/tools/mcp/transport.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace libdrov::llm::tools::mcp {
namespace {

TEST(McpInbox, OrderFailuresAndBackPressure) {
  Inbox inbox;
  inbox.push("a");
  inbox.push_failure(base::Error("for an abandoned request"), 1);
  inbox.push_failure(base::Error("for the current one"), 2);
  inbox.push("b");
  inbox.finish(base::Error("ended"));
  inbox.push("dropped after the end");
  const Wait now{Clock::now(), {}};
  EXPECT_EQ(inbox.pop(2, now), "a");
  EXPECT_EQ(inbox.pop(2, now), base::fail("for the current one"));
  EXPECT_EQ(inbox.pop(2, now), "b");
  EXPECT_EQ(inbox.pop(2, now), base::fail("ended"));
  EXPECT_EQ(inbox.pop(2, now), base::fail("ended"));

  Inbox full;
  EXPECT_EQ(full.pop(0, now), base::fail(std::string(kTimedOutText)));
  for (std::size_t i = 0; i < Inbox::kMaxItems; ++i) full.push("x");
  std::atomic<bool> pushed{false};
  std::jthread writer([&] {
    full.push("last");
    pushed = true;
  });
  // The writer waits for room; taking every queued text gives it room, and its text comes last.
  for (std::size_t i = 0; i < Inbox::kMaxItems; ++i) ASSERT_EQ(full.pop(0, {}), "x");
  EXPECT_EQ(full.pop(0, {}), "last");
  writer.join();
  EXPECT_TRUE(pushed);
}

}  // namespace
}  // namespace libdrov::llm::tools::mcp
