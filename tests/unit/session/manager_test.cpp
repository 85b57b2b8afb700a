#include "session/manager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "session/modes.h"

namespace libdrov::session {
namespace {

TEST(ModesTest, TextsAndParsing) {
  struct Case {
    std::string text;
    ApprovalMode approval;
    AgentMode agent;
  };
  const std::vector<Case> cases = {
      {"Agent-Full", ApprovalMode::AgentFull, AgentMode::Build},
      {"READ-ONLY", ApprovalMode::ReadOnly, AgentMode::Build},
      {"", ApprovalMode::Agent, AgentMode::Build},
      {"agent_full", ApprovalMode::Agent, AgentMode::Build},
      {"PLAN", ApprovalMode::Agent, AgentMode::Plan},
      {"plan ", ApprovalMode::Agent, AgentMode::Build},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_approval_mode(c.text), c.approval) << c.text;
    EXPECT_EQ(parse_agent_mode(c.text), c.agent) << c.text;
  }
  EXPECT_EQ(agent_mode_text(AgentMode::Plan), "plan");
  EXPECT_EQ(agent_mode_text(AgentMode::Build), "build");
  for (ApprovalMode m : {ApprovalMode::ReadOnly, ApprovalMode::Agent, ApprovalMode::AgentFull}) {
    EXPECT_EQ(parse_approval_mode(approval_mode_text(m)), m);
  }
}

TEST(SessionManagerTest, NewEntryAndAccessPattern) {
  auto& manager = SessionManager::shared();
  SessionEntry entry = new_session_entry("mgr-a", std::make_shared<AgentState>());
  const TurnState turn = read_cell(*entry.turn);
  EXPECT_EQ(turn.response_stage, ResponseStage::Thinking);
  EXPECT_EQ(turn.tool_operation, std::nullopt);
  EXPECT_EQ(read_cell(*entry.events).event_seq, 0u);
  EXPECT_TRUE(entry.active_skills.empty());
  EXPECT_TRUE(turn.tool_confirm.empty());
  EXPECT_EQ(entry.created_at, entry.updated_at);
  ASSERT_TRUE(manager.insert(std::move(entry)));
  EXPECT_FALSE(manager.insert(new_session_entry("mgr-a", nullptr)));

  auto ids = manager.with_map([](SessionMap& map) { return list_session_ids(map); });
  ASSERT_TRUE(ids);
  EXPECT_NE(std::find(ids->begin(), ids->end(), "mgr-a"), ids->end());

  auto missing = manager.with_session("mgr-none", [](SessionEntry&) { return 1; });
  EXPECT_EQ(missing.error().message, "Session not found");
  // Setters of unknown ids do nothing and report nothing.
  set_response_stage("mgr-none", ResponseStage::End);
  set_tool_confirm("mgr-none", "t", "k", true);

  set_response_stage("mgr-a", ResponseStage::Answering);
  set_tool_operation("mgr-a", ToolActivity::Bash);
  set_tool_confirm("mgr-a", "core_bash", "cmd:rm", true);
  set_tool_confirm("mgr-a", "core_bash", "cmd:rm", false);
  auto seen = manager.with_turn_state("mgr-a", [](const TurnState& now) {
    return std::tuple(now.response_stage, now.tool_operation, now.tool_confirm);
  });
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, std::tuple(ResponseStage::Answering, std::optional(ToolActivity::Bash),
                              ToolConfirmMap{{{"core_bash", "cmd:rm"}, false}}));
  EXPECT_TRUE(manager.remove("mgr-a"));
  EXPECT_FALSE(manager.remove("mgr-a"));
}

}  // namespace
}  // namespace libdrov::session
