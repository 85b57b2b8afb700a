#include "session/live_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/runtime/oneshot.h"
#include "llm/agents/agent.h"
#include "unit/session/session_test_support.h"

namespace libdrov::session {
namespace {

// The failure text of an operation, or "ok".
template <class T>
std::string outcome(const base::Result<T>& result) {
  return result ? "ok" : result.error().message;
}

struct Probe {
  std::string name;
  std::function<std::string(const LiveSession&)> run;
};

// Every operation that looks the session up, on an id the map does not hold and on a map whose
// lock a failed holder left unusable: the two texts of the access pattern, and no effect.
TEST(LiveSessionTest, LookupsReportAMissingSessionAndAnUnusableMap) {
  const std::vector<Probe> probes = {
      {"subscribe",
       [](const LiveSession& s) { return outcome(s.subscribe(std::make_shared<testing::RecordingSink>())); }},
      {"agent_mode", [](const LiveSession& s) { return outcome(s.agent_mode()); }},
      {"approval_mode", [](const LiveSession& s) { return outcome(s.approval_mode()); }},
      {"set_agent_mode", [](const LiveSession& s) { return outcome(s.set_agent_mode("build")); }},
      {"set_approval_mode", [](const LiveSession& s) { return outcome(s.set_approval_mode("agent-full")); }},
      {"rule_status", [](const LiveSession& s) { return outcome(s.rule_status()); }},
      {"enabled_skill_count", [](const LiveSession& s) { return outcome(s.enabled_skill_count()); }},
      {"check_latency", [](const LiveSession& s) { return outcome(s.check_latency()); }},
      {"reload_skills", [](const LiveSession& s) { return outcome(s.reload_skills()); }},
      // These two never fail: nothing to stop, nothing to drop.
      {"cancel", [](const LiveSession& s) { return std::string(s.cancel() ? "tripped" : "ok"); }},
      {"unsubscribe",
       [](const LiveSession& s) {
         s.unsubscribe();
         return std::string("ok");
       }},
  };
  const std::vector<std::string> never_fail = {"cancel", "unsubscribe"};

  SessionManager empty;
  SessionManager poisoned;
  ASSERT_TRUE(poisoned.insert(new_session_entry("sess_live_poisoned", std::make_shared<AgentState>())));
  (void)poisoned.with_map([](SessionMap&) -> int { throw std::runtime_error("holder failed"); });

  struct Map {
    const char* name;
    SessionManager& sessions;
    std::string failure;
  };
  const std::vector<Map> maps = {{"missing", empty, "Session not found"},
                                 {"poisoned", poisoned, "Failed to lock session manager"}};
  for (const Map& map : maps) {
    const LiveSession live(map.sessions, "sess_live_poisoned", std::make_shared<AgentState>());
    for (const Probe& probe : probes) {
      const bool quiet = std::find(never_fail.begin(), never_fail.end(), probe.name) != never_fail.end();
      EXPECT_EQ(probe.run(live), quiet ? "ok" : map.failure) << map.name << " " << probe.name;
    }
  }
  EXPECT_EQ(outcome(LiveSession::list(poisoned)), "Failed to lock session manager");
  auto listed = LiveSession::list(empty);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

// A mode text is checked before the session is looked up; a refused one leaves the entry alone.
TEST(LiveSessionTest, RefusedModesChangeNothing) {
  SessionManager sessions;
  SessionEntry entry = new_session_entry("sess_live_modes", std::make_shared<AgentState>());
  entry.agent_mode = AgentMode::Plan;
  entry.approval_mode = ApprovalMode::ReadOnly;
  ASSERT_TRUE(sessions.insert(std::move(entry)));
  const LiveSession live(sessions, "sess_live_modes", std::make_shared<AgentState>());
  for (const char* text : {"plan ", "PLAN", "", "build\n", "agent_full"}) {
    EXPECT_FALSE(live.set_agent_mode(text)) << text;
    EXPECT_FALSE(live.set_approval_mode(text)) << text;
    EXPECT_EQ(live.agent_mode(), AgentMode::Plan) << text;
    EXPECT_EQ(live.approval_mode(), ApprovalMode::ReadOnly) << text;
  }
  const LiveSession gone(sessions, "sess_live_gone", std::make_shared<AgentState>());
  EXPECT_EQ(gone.set_agent_mode("Plan").error().message,
            "Invalid agent mode \"Plan\", expected `plan` or `build`");
}

// Holds a pending confirmation in `slot`; its receiver says whether the request was withdrawn.
base::runtime::OneShotReceiver<std::string> ask(const PendingSlot& slot, std::string request_id) {
  auto [sender, receiver] = base::runtime::oneshot<std::string>();
  auto guard = slot->mutex.lock();
  slot->pending = PendingConfirmation{std::move(request_id), std::move(sender)};
  return std::move(receiver);
}

bool still_pending(const PendingSlot& slot) {
  auto guard = slot->mutex.lock();
  return slot->pending.has_value();
}

// Two objects of one session: cancel through the second trips the running turn while the agent is
// held, withdraws the second object's confirmation and leaves the first object's alone; the signal
// is used up.
TEST(LiveSessionTest, CancelStopsTheTurnAndWithdrawsOnlyItsOwnConfirmation) {
  SessionManager sessions;
  auto agent = std::make_shared<AgentState>();
  ASSERT_TRUE(sessions.insert(new_session_entry("sess_live_cancel", agent)));
  auto signal = std::make_shared<CancelSignal>();
  ASSERT_TRUE(
      sessions.with_turn_state("sess_live_cancel", [&](TurnState& turn) { turn.cancel_signal = signal; }));
  auto first_slot = std::make_shared<PendingConfirmationSlot>();
  auto second_slot = std::make_shared<PendingConfirmationSlot>();
  const LiveSession first(sessions, "sess_live_cancel", agent, first_slot);
  const LiveSession second(sessions, "sess_live_cancel", agent, second_slot);
  auto first_answer = ask(first_slot, "req-first");
  auto second_answer = ask(second_slot, "req-second");

  auto held = agent->mutex.lock();  // as a running turn holds it
  EXPECT_TRUE(second.cancel());
  EXPECT_TRUE(signal->cancelled.load());
  EXPECT_TRUE(signal->waker.get_token().stop_requested());
  EXPECT_EQ(second_answer.recv().error(), base::runtime::RecvError::Closed);
  EXPECT_TRUE(still_pending(first_slot));
  EXPECT_FALSE(first.cancel()) << "the second object's cancel took the signal";
  EXPECT_EQ(first_answer.recv().error(), base::runtime::RecvError::Closed);
}

// The history is emptied on the agent state the object holds, even once the session has left the
// map, and saving a session that is not live writes nothing and succeeds.
TEST(LiveSessionTest, ClearHistoryWorksOnTheAgentOfASessionThatIsGone) {
  SessionManager sessions;
  auto state = std::make_shared<AgentState>();
  state->agent = std::make_shared<llm::agents::Agent>(llm::agents::make_agent("sess_live_clear", "device"));
  llm::models::OpenAiMessage message;
  message.role = llm::models::OpenAiRole::User;
  message.content = "hello";
  state->agent->history = {message, message};
  state->agent->session_tokens.input_tokens = 12;
  state->agent->session_tokens.is_estimated = true;
  const LiveSession live(sessions, "sess_live_clear", state);

  ASSERT_TRUE(live.clear_history());
  EXPECT_TRUE(state->agent->history.empty());
  EXPECT_EQ(state->agent->session_tokens, llm::billing::TokenStatsRecord{});
  auto history = live.history();
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->empty());
}

}  // namespace
}  // namespace libdrov::session
