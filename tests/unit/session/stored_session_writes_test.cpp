// Stored-session writes while the session is live in this process: refused while a request
// holds the session, a save handed to the live history and remembered as this process's own
// revision, a restore dropping the session from the map; and the rule switches of live sessions.
#include "session/stored_session_writes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/load.h"
#include "llm/agents/agent.h"
#include "session/execute/live_snapshot.h"
#include "session/execute/open_session.h"
#include "session/manager.h"
#include "session/rule_switch.h"
#include "session/session_id.h"
#include "session/store/snapshot_db.h"
#include "session/stored_sessions.h"
#include "unit/session/session_test_support.h"

namespace libdrov::session {
namespace {

// The history as JSON text, the form in which a save takes it; the snapshot passed beside it
// carries no messages of its own.
constexpr std::string_view kMessages =
    R"([{"role":"user","content":"stored q"},{"role":"assistant","content":"a"}])";

// Each test works on a session with a fresh id, opened in the process-wide SessionManager, so it
// starts out live and with nothing stored.
class StoredSessionWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_environment_provider();
    id_ = create_session_id();
    auto opened = execute::open_session(SessionManager::shared(), id_);
    ASSERT_TRUE(opened) << opened.error().chain();
  }
  // The shared manager outlives the test, so the session has to be taken out of it. Some tests
  // have removed it already by then.
  void TearDown() override { SessionManager::shared().remove(id_); }

  // Copies the shared pointer out of the entry, so the state stays valid after the callback ends
  // and even after the session leaves the map. The session must be live.
  std::shared_ptr<AgentState> agent() {
    return SessionManager::shared().with_session(id_, [](SessionEntry& e) { return e.agent; }).value();
  }
  // The empty callback does nothing; the result has a value when the map holds an entry for the
  // id.
  bool live() {
    return SessionManager::shared().with_session(id_, [](SessionEntry&) {}).has_value();
  }
  store::SessionSnapshot snapshot() {
    store::SessionSnapshot s;
    s.session_id = id_;
    s.agent_mode = "build";
    s.approval_mode = "agent";
    return s;
  }

  std::string id_;
};

TEST_F(StoredSessionWrites, ASaveBecomesTheLiveHistoryAndTheNextLiveSaveContinuesIt) {
  ASSERT_TRUE(save_stored_session(SessionManager::shared(), snapshot(), kMessages));
  {
    auto state = agent();
    // The history is read under the state's mutex, and the inner block releases it before the live
    // save below.
    auto guard = state->mutex.lock();
    ASSERT_EQ(state->agent->history.size(), 2u);
    EXPECT_EQ(state->agent->history[0].content, "stored q");
  }
  // The copy holds the two saved messages and one more, so it continues the stored revision: three
  // messages afterwards and no compact batch.
  auto history = agent()->agent->history;
  history.push_back({llm::models::OpenAiRole::User, "live q"});
  ASSERT_TRUE(execute::persist_session_snapshot(id_, history));
  // The live save appended: it did not take the front end's save for another writer's.
  auto compactions = stored_compact_history(id_);
  ASSERT_TRUE(compactions);
  EXPECT_TRUE(compactions->empty());
  EXPECT_EQ(load_stored_snapshot(id_).value()->snapshot.messages.size(), 3u);
}

TEST_F(StoredSessionWrites, ALentSaveStoresTheMessagesAndHandsThemBackWhetherLiveOrNot) {
  std::vector<llm::models::OpenAiMessage> history = {{llm::models::OpenAiRole::User, "q1"},
                                                     {llm::models::OpenAiRole::Assistant, "a1"}};
  const auto before = history;
  // The history is lent to the save, so the caller's vector must come back with the same messages
  // in it.
  execute::log_persist_failure_lent(id_, history, "test-save");
  EXPECT_EQ(history, before);
  EXPECT_EQ(load_stored_snapshot(id_).value()->snapshot.messages, before);
  SessionManager::shared().remove(id_);
  history.push_back({llm::models::OpenAiRole::User, "q2"});
  // The session is no longer live, so this save stores nothing: the caller keeps its three
  // messages while the stored snapshot stays at the first two.
  execute::log_persist_failure_lent(id_, history, "test-save");
  EXPECT_EQ(history.size(), 3u);
  EXPECT_EQ(load_stored_snapshot(id_).value()->snapshot.messages, before);
}

TEST_F(StoredSessionWrites, EveryWriteIsRefusedWhileARequestHoldsTheSessionAndNothingIsWritten) {
  auto state = agent();
  // Holding this lock is what makes the session busy. The guard lives to the end of the test, so
  // it covers every call below.
  auto request = state->requests.lock();
  SessionManager& sessions = SessionManager::shared();
  // All four writes run while the list is being built, before the first result is checked.
  const std::vector<base::Result<void>> refused = {
      save_stored_session(sessions, snapshot(), kMessages), clear_stored_session(sessions, id_),
      delete_stored_session(sessions, id_), restore_stored_session(sessions, id_, 1)};
  for (const auto& result : refused) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, kSessionBusy);
  }
  // Compacting returns a batch number instead of an empty result, so it cannot join the list
  // above.
  EXPECT_FALSE(compact_stored_session(sessions, id_, kMessages, 1, 1));
  // Nothing was stored for this id before, so a missing meta row proves that not even the refused
  // save wrote.
  EXPECT_EQ(load_stored_meta(id_).value(), std::nullopt);
  EXPECT_TRUE(live());
}

TEST_F(StoredSessionWrites, ASessionOpenedWhileItsStoredCopyIsDeletedStaysLive) {
  SessionManager& sessions = SessionManager::shared();
  ASSERT_TRUE(save_stored_session(sessions, snapshot(), kMessages));
  // Taken out of the map so that the delete starts on a session that is not live.
  sessions.remove(id_);
  // Another connection holds the write lock, so the delete waits inside its write, past the
  // point where it found the session not live.
  auto blocker = base::sqlite::Database::open(store::default_snapshot_db_location().path);
  ASSERT_TRUE(blocker);
  ASSERT_TRUE(blocker->execute("BEGIN EXCLUSIVE"));
  base::Result<void> deleted;
  std::thread deleter([&] { deleted = delete_stored_session(sessions, id_); });
  // The pause gives the thread time to reach the database lock but cannot guarantee it, so both
  // outcomes are accepted below.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Meanwhile the session opens again and a request of it starts.
  auto state = std::make_shared<AgentState>();
  // The request lock is taken before the entry is inserted, so the session is already busy at the
  // moment others can find it.
  auto request = state->requests.lock();
  ASSERT_TRUE(sessions.insert(new_session_entry(id_, state)));
  ASSERT_TRUE(blocker->execute("COMMIT"));
  // The thread writes to the local result, so it may be read only after the join.
  deleter.join();
  EXPECT_TRUE(live());
  // A delete that reached the session only after it opened is refused instead.
  if (deleted) {
    EXPECT_EQ(load_stored_meta(id_).value(), std::nullopt);
  } else {
    EXPECT_EQ(deleted.error().message, kSessionBusy);
  }
}

TEST_F(StoredSessionWrites, RestoreDropsTheLiveSessionAndAFailedOneKeepsIt) {
  SessionManager& sessions = SessionManager::shared();
  ASSERT_TRUE(save_stored_session(sessions, snapshot(), kMessages));
  // Compacting also replaces the live history: the two messages become the one summary, and the
  // returned number names the batch that brings them back.
  auto batch = compact_stored_session(sessions, id_, R"([{"role":"user","content":"summary"}])", 9, 1);
  ASSERT_TRUE(batch) << batch.error().message;
  EXPECT_EQ(agent()->agent->history.size(), 1u);

  // No batch 42 was made, so the restore fails, and the session must stay in the map.
  auto missing = restore_stored_session(sessions, id_, 42);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "compact batch not found");
  EXPECT_TRUE(live());
  ASSERT_TRUE(restore_stored_session(sessions, id_, *batch));
  // The live agent still held the one-message summary, which no longer matches the two messages
  // restored in the store, so the session leaves the map.
  EXPECT_FALSE(live());
  EXPECT_EQ(load_stored_snapshot(id_).value()->snapshot.messages.size(), 2u);
}

TEST(RuleSwitch, EffectiveDefaultIsATrimmedIdOfTheMapElseAgents) {
  skills::RuleMap rules;
  rules.emplace("agents", skills::RuleEntry{"agents", "AGENTS.md", "AGENTS.md"});
  rules.emplace("user:b", skills::RuleEntry{"user:b", "b.md", "b.md", skills::RuleSource::User});
  // White space around the setting is dropped, then the id must match a key of the map exactly.
  // "user:B" differs in case and "project:b" in its source, so both fall back to "agents", as do a
  // missing and a blank setting.
  const std::vector<std::pair<std::optional<std::string>, std::string>> rows = {{std::nullopt, "agents"},
                                                                                {" user:b\t", "user:b"},
                                                                                {"   ", "agents"},
                                                                                {"user:B", "agents"},
                                                                                {"project:b", "agents"}};
  for (const auto& [setting, expected] : rows) EXPECT_EQ(effective_default_rule(setting, rules), expected);
}

TEST_F(StoredSessionWrites, AGlobalRuleReachesOnlySessionsWithoutARuleOfTheirOwn) {
  const std::filesystem::path rules_dir = std::filesystem::current_path() / ".drov/rules";
  std::filesystem::create_directories(rules_dir);
  { std::ofstream(rules_dir / "zed.md") << "ZED-RULE"; }
  // Opening selects a rule; a session without one is what the global switch rebuilds, with its
  // own rule map, collected when it opened (id_ opened before the rule file existed).
  const std::string fresh = create_session_id();
  const std::string other = create_session_id();
  ASSERT_TRUE(execute::open_session(SessionManager::shared(), fresh));
  ASSERT_TRUE(execute::open_session(SessionManager::shared(), other));
  // Clears the rule chosen at opening for two of the three sessions; "other" keeps its own. The
  // cast gives both pointers one type, which the braced list needs because id_ is not const here.
  for (const std::string* id : {static_cast<const std::string*>(&id_), &fresh}) {
    (void)SessionManager::shared().with_session(*id, [](SessionEntry& e) { e.selected_rule_id.reset(); });
  }
  ASSERT_TRUE(set_global_rule(SessionManager::shared(), "project:zed"));
  // Reads the prompt under the state's mutex and turns a missing one into an empty string, so the
  // searches below need no check of their own.
  auto prompt_of = [](const std::string& id) {
    auto state = SessionManager::shared().with_session(id, [](SessionEntry& e) { return e.agent; }).value();
    auto guard = state->mutex.lock();
    return state->agent->provider.system_prompt.value_or("");
  };
  EXPECT_NE(prompt_of(fresh).find("ZED-RULE"), std::string::npos);
  EXPECT_EQ(prompt_of(other).find("ZED-RULE"), std::string::npos);
  // This session has no rule of its own, but its map was collected before zed.md existed, so the
  // new id is not found there and its prompt gets no rule at all.
  EXPECT_EQ(prompt_of(id_).find("rule_instruction"), std::string::npos);
  SessionManager::shared().remove(fresh);
  EXPECT_EQ(config::load_app_config()->runtime.default_rule_id, "project:zed");
  SessionManager::shared().remove(other);
  std::filesystem::remove(rules_dir / "zed.md");
  // The setting and the rule file outlive the test, so both are taken away again.
  ASSERT_TRUE(config::set_default_rule_id(std::nullopt));
}

}  // namespace
}  // namespace libdrov::session
