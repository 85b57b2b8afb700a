/*
 * Checks when a manual compaction is kept and what is reported when no summary can be produced.
 * The first test feeds token counts to the pure decision function; the second runs the whole
 * operation on an agent whose provider cannot be resolved, and compares the report and the history
 * with values taken beforehand.
 */
#include "session/manual_compaction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "llm/agents/agent.h"
#include "session/execute/execute_flow.h"

namespace libdrov::session {
namespace {

TEST(ManualCompaction, KeepsOnlyWhatSavesTheRequiredTokens) {
  struct Row {
    const char* name;
    std::uint32_t before, after, required;
    bool expected;
  };
  // The saving is before minus after, floored at zero, and must reach the requirement. 20239 -
  // 10000 = 10239 falls one short of 10240, while 20240 - 10000 meets it. For 100 and 20000 a
  // plain unsigned subtraction would wrap to 4294947396 and pass any ordinary requirement;
  // floored, the saving is 0, which satisfies 0 but not 1.
  const std::vector<Row> rows = {
      {"one short of the compiled-in reduction", 20239, 10000, 10240, false},
      {"exactly the compiled-in reduction", 20240, 10000, 10240, true},
      {"a growth saves nothing", 100, 20000, 0, true},
      {"a growth is never enough for a positive requirement", 100, 20000, 1, false},
      {"no change saves nothing", 5000, 5000, 1, false},
      {"extremes do not wrap", UINT32_MAX, 0, UINT32_MAX, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(keeps_manual_compaction(row.before, row.after, row.required), row.expected) << row.name;
  }
}

// With no provider entry for the session, the summary cannot be written: nothing changes, and the
// after figure is the estimate of the history as it stands.
TEST(ManualCompaction, WithoutASummaryReportsTheUnchangedHistory) {
  struct Row {
    const char* name;
    std::optional<std::uint32_t> last_request_input;
  };
  const std::vector<Row> rows = {{"before figure from the last request", 60000},
                                 {"before figure estimated", {}}};
  for (const Row& row : rows) {
    auto state = std::make_shared<AgentState>();
    state->agent = std::make_shared<llm::agents::Agent>(llm::agents::make_agent("manual-unchanged"));
    llm::agents::Agent& agent = *state->agent;
    agent.provider.provider_id = "no-such-provider";
    agent.provider.model = "no-such-model";
    agent.history = {{llm::models::OpenAiRole::User, std::string(4000, 'q'), {}, {}, {}},
                     {llm::models::OpenAiRole::Assistant, std::string(4000, 'a'), {}, {}, {}}};
    // Without a usage record the before figure has to come from the estimate, so the second row
    // expects before and after to be equal.
    if (row.last_request_input) {
      agent.last_usage_record.emplace();
      agent.last_usage_record->input_tokens = *row.last_request_input;
    }
    // A copy taken before the call, since the operation works on this same agent and could change
    // its history in place.
    const auto history = agent.history;
    const std::uint32_t estimate = execute::estimate_agent_request_tokens(agent, history);
    ASSERT_GT(estimate, 1000u) << row.name;

    auto result = compact_session_now("manual-unchanged", state, "anything");
    ASSERT_TRUE(result) << row.name << ": " << result.error().chain();
    EXPECT_EQ(*result,
              (ManualCompaction{false, row.last_request_input.value_or(estimate), estimate, std::nullopt}))
        << row.name;
    EXPECT_EQ(agent.history, history) << row.name;
  }
}

}  // namespace
}  // namespace libdrov::session
