/*
 * Checks how mode texts turn into modes and how a session entry is created, changed and removed
 * through the shared manager. The mode test runs each text through both a lenient reader, which
 * falls back to a default, and a strict one, which returns an error. The manager test follows one
 * entry through its life: its initial state is read before the insert, the free setters then
 * change it by id, and the result is read back under the manager. Its steps depend on their order,
 * since the entry has to be in the map before a setter can reach it.
 */
#include "session/manager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/record/failure.h"
#include "session/modes.h"

namespace libdrov::session {
namespace {

// A stored text is read leniently; a mode the user chooses must be one of the exact names, and
// anything else is refused with the text it was.
TEST(ModesTest, TextsAndParsing) {
  struct Case {
    std::string text;
    ApprovalMode approval;  // read from a stored text
    AgentMode agent;
    std::optional<ApprovalMode> chosen_approval;  // none: refused
    std::optional<AgentMode> chosen_agent;
  };
  // The lenient readers ignore case but do not trim: "PLAN" reads as Plan, while "plan " falls
  // back to Build. An approval text that matches no name falls back to Agent, so "agent_full" with
  // an underscore does not grant AgentFull. The strict columns accept lower-case names only, and a
  // name of one kind is refused by the other.
  const std::vector<Case> cases = {
      {"Agent-Full", ApprovalMode::AgentFull, AgentMode::Build, std::nullopt, std::nullopt},
      {"READ-ONLY", ApprovalMode::ReadOnly, AgentMode::Build, std::nullopt, std::nullopt},
      {"", ApprovalMode::Agent, AgentMode::Build, std::nullopt, std::nullopt},
      {"agent_full", ApprovalMode::Agent, AgentMode::Build, std::nullopt, std::nullopt},
      {"PLAN", ApprovalMode::Agent, AgentMode::Plan, std::nullopt, std::nullopt},
      {"plan ", ApprovalMode::Agent, AgentMode::Build, std::nullopt, std::nullopt},
      {"build\n", ApprovalMode::Agent, AgentMode::Build, std::nullopt, std::nullopt},
      {"planning", ApprovalMode::Agent, AgentMode::Build, std::nullopt, std::nullopt},
      {"plan", ApprovalMode::Agent, AgentMode::Plan, std::nullopt, AgentMode::Plan},
      {"build", ApprovalMode::Agent, AgentMode::Build, std::nullopt, AgentMode::Build},
      {"read-only", ApprovalMode::ReadOnly, AgentMode::Build, ApprovalMode::ReadOnly, std::nullopt},
      {"agent", ApprovalMode::Agent, AgentMode::Build, ApprovalMode::Agent, std::nullopt},
      {"agent-full", ApprovalMode::AgentFull, AgentMode::Build, ApprovalMode::AgentFull, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_approval_mode(c.text), c.approval);
    EXPECT_EQ(parse_agent_mode(c.text), c.agent);
    const std::string quoted = base::record::quote_text(c.text);
    const auto agent = agent_mode_named(c.text);
    // Turning the result into an optional lets one comparison cover both acceptance and refusal.
    EXPECT_EQ(agent ? std::optional(*agent) : std::nullopt, c.chosen_agent);
    if (!agent) {
      EXPECT_EQ(agent.error().message, "Invalid agent mode " + quoted + ", expected `plan` or `build`");
    }
    const auto approval = approval_mode_named(c.text);
    EXPECT_EQ(approval ? std::optional(*approval) : std::nullopt, c.chosen_approval);
    if (!approval) {
      EXPECT_EQ(approval.error().message,
                "Invalid approval mode " + quoted + ", expected one of `read-only`, `agent`, `agent-full`");
    }
  }
  // The text is shown escaped, so a line break cannot split a log line.
  EXPECT_EQ(agent_mode_named("build\n").error().message,
            "Invalid agent mode \"build\\n\", expected `plan` or `build`");
  EXPECT_EQ(agent_mode_text(AgentMode::Plan), "plan");
  EXPECT_EQ(agent_mode_text(AgentMode::Build), "build");
  // Every approval mode must survive being written as text and read again; otherwise a stored
  // session would come back with the fallback mode.
  for (ApprovalMode m : {ApprovalMode::ReadOnly, ApprovalMode::Agent, ApprovalMode::AgentFull}) {
    EXPECT_EQ(parse_approval_mode(approval_mode_text(m)), m);
  }
}

TEST(SessionManagerTest, NewEntryAndAccessPattern) {
  // The free setters below take an id but no manager, so the entry has to be in the shared one for
  // their effect to be seen.
  auto& manager = SessionManager::shared();
  SessionEntry entry = new_session_entry("mgr-a", std::make_shared<AgentState>());
  // A copy of the turn state, so the checks on it do not depend on the entry that is moved away
  // below.
  const TurnState turn = read_cell(*entry.turn);
  EXPECT_EQ(turn.response_stage, ResponseStage::Thinking);
  EXPECT_EQ(turn.tool_operation, std::nullopt);
  EXPECT_EQ(read_cell(*entry.events).event_seq, 0u);
  EXPECT_TRUE(entry.active_skills.empty());
  EXPECT_TRUE(turn.tool_confirm.empty());
  EXPECT_EQ(entry.created_at, entry.updated_at);
  ASSERT_TRUE(manager.insert(std::move(entry)));
  // A second insert under the same id is refused, so the entry with the real agent state stays in
  // place.
  EXPECT_FALSE(manager.insert(new_session_entry("mgr-a", nullptr)));

  auto ids = manager.with_map([](SessionMap& map) { return list_session_ids(map); });
  ASSERT_TRUE(ids);
  // Searches for the id instead of comparing the whole list, as the shared map may hold sessions
  // of other tests.
  EXPECT_NE(std::find(ids->begin(), ids->end(), "mgr-a"), ids->end());

  auto missing = manager.with_session("mgr-none", [](SessionEntry&) { return 1; });
  EXPECT_EQ(missing.error().message, "Session not found");
  // Setters of unknown ids do nothing and report nothing.
  set_response_stage("mgr-none", ResponseStage::End);
  set_tool_confirm("mgr-none", "t", "k", true);

  set_response_stage("mgr-a", ResponseStage::Answering);
  set_tool_operation("mgr-a", ToolActivity::Bash);
  set_tool_confirm("mgr-a", "core_bash", "cmd:rm", true);
  // Same tool and key as the line before: the later answer replaces the earlier one, leaving a
  // single element with false.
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
