/*
 * Builds two agents, one with a device id and one without, and checks that they differ in question
 * id and start with default prices, no usage and no history.
 */
#include "llm/agents/agent.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/device_id.h"

namespace libdrov::llm::agents {
namespace {

TEST(MakeAgent, FreshQuestionIdsDeviceAndDefaultWeights) {
  const Agent a = make_agent("s1", "dev-1");
  const Agent b = make_agent("s2");
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(a.question_id, uuid_v4)) << a.question_id;
  EXPECT_TRUE(std::regex_match(b.question_id, uuid_v4)) << b.question_id;
  EXPECT_NE(a.question_id, b.question_id);
  EXPECT_EQ(a.session_id, "s1");
  EXPECT_EQ(a.device_id, "dev-1");
  // With no device argument the agent falls back to the stored id, so loading it again here must
  // give the same value.
  EXPECT_EQ(b.device_id, app::load_or_create_device_id());
  EXPECT_EQ((std::vector<double>{a.price_input, a.price_cached, a.price_cache_write, a.price_output}),
            (std::vector<double>{1.0, 0.25, 1.0, 1.0}));
  EXPECT_EQ(a.session_tokens, billing::TokenStatsRecord{});
  EXPECT_FALSE(a.last_usage_record.has_value());
  EXPECT_TRUE(a.history.empty());
}

}  // namespace
}  // namespace libdrov::llm::agents
