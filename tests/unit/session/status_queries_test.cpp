// Status answers about a live session: the rule in force, the enabled MCP servers of the
// configuration and the skills that are not disabled.
#include "session/status_queries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "session/manager.h"
#include "session/session_id.h"
#include "support/skills_tree.h"

namespace libdrov::session {
namespace {

// Inserts a bare entry with an empty AgentState instead of opening a session, so no provider or
// agent is set up. Each case fills in the entry fields that its query reads.
class StatusQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    id_ = create_session_id();
    ASSERT_TRUE(SessionManager::shared().insert(new_session_entry(id_, std::make_shared<AgentState>())));
  }
  void TearDown() override {
    SessionManager::shared().remove(id_);
    ::unsetenv("DROVANE_CONFIG_FILE");
  }

  // Runs `fn` on the live entry through with_session. A failed assertion here returns from edit()
  // alone; the calling test is marked as failed but goes on.
  template <class F>
  void edit(F fn) {
    ASSERT_TRUE(SessionManager::shared().with_session(id_, fn));
  }

  std::string id_;
};

TEST_F(StatusQueries, RuleStatusFollowsTheMapAndTheFileOnDisk) {
  const auto dir = skills::testing::fresh_dir("rule-status");
  skills::testing::write_tree(dir, {{"AGENTS.md", "Keep it short.\n"}, {"empty.md", ""}, {"gone.md", "x"}});
  // The id is used twice, as the map key and inside the RuleEntry, so the two cannot differ. The
  // path is joined from `dir` whether or not the file exists.
  auto entry = [&](std::string id, std::string file) {
    return std::pair{id, skills::RuleEntry{id, file, dir / file, skills::RuleSource::User}};
  };
  // The "agents" rule is the fallback when nothing is selected, which is why the second map leaves
  // it out.
  const skills::RuleMap with_agents{entry("agents", "AGENTS.md"), entry("user:empty", "empty.md"),
                                    entry("user:gone", "gone.md")};
  const skills::RuleMap without_agents{entry("user:empty", "empty.md")};
  std::filesystem::remove(dir / "gone.md");  // deleted after the map was built

  // `selected` without a value means that the session has picked no rule; a value is looked up in
  // `rules` as a key.
  struct Case {
    std::string name;
    skills::RuleMap rules;
    std::optional<std::string> selected;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"no selection uses agents", with_agents, std::nullopt, true},
      {"no selection and no agents rule", without_agents, std::nullopt, false},
      {"an empty rule file still counts", without_agents, "user:empty", true},
      {"a file deleted after opening", with_agents, "user:gone", false},
      {"a selection the map lacks", with_agents, "user:missing", false},
  };
  for (const auto& c : cases) {
    edit([&](SessionEntry& e) {
      // The entry holds a shared pointer to a const map, so each round swaps in a new map instead
      // of editing the old one.
      e.rules = std::make_shared<const skills::RuleMap>(c.rules);
      e.selected_rule_id = c.selected;
    });
    // No error is expected for a missing file or an unknown selection: both are the plain answer
    // false.
    EXPECT_EQ(session_rule_status(SessionManager::shared(), id_), c.expected) << c.name;
  }
}

TEST_F(StatusQueries, SkillCountSubtractsDisabledNamesAndStopsAtZero) {
  skills::SkillsRegistry registry;
  // Five skills with nothing but a name, since the count depends on how many are registered and
  // not on their contents.
  for (const char* name : {"a", "b", "c", "d", "e"})
    registry.insert(skills::Skill{{.name = name}, "", {}, {}});
  struct Case {
    std::string name;
    std::vector<std::string> disabled;
    std::uint32_t expected;
  };
  // The expected value is 5 minus the number of disabled names, without checking that a name is
  // registered: "ghost" gives 5 - 1 = 4. Seven names would give -2, which an unsigned count would
  // wrap to a huge number, so the result has to stop at 0.
  const std::vector<Case> cases = {
      {"none disabled", {}, 5},
      {"two disabled", {"a", "b"}, 3},
      {"a name of no skill still counts", {"ghost"}, 4},
      {"more names than skills", {"a", "b", "c", "d", "e", "f", "g"}, 0},
  };
  for (const auto& c : cases) {
    edit([&](SessionEntry& e) {
      e.skills = std::make_shared<const skills::SkillsRegistry>(registry);
      e.disabled_skills = c.disabled;
    });
    EXPECT_EQ(enabled_skill_count(SessionManager::shared(), id_), c.expected) << c.name;
  }
}

// This count takes no session: it comes from the configuration file that DROVANE_CONFIG_FILE
// names.
TEST_F(StatusQueries, McpCountTakesEveryFormOfTheConfiguration) {
  const auto dir = skills::testing::fresh_dir("mcp-count");
  struct Case {
    std::string name;
    std::string config;
    std::uint32_t expected;
  };
  // In the second case "local" has no `enabled` key and counts, "remote" is switched off, and
  // "tagged" counts by its `type` form, which makes 2. The last case shows that `enabled` is also
  // honoured in a tagged entry.
  const std::vector<Case> cases = {
      {"no servers", "{}", 0},
      {"one of three disabled",
       R"({"mcp_servers":{"local":{"command":"srv"},"remote":{"mcp_url":"http://127.0.0.1:1/mcp","enabled":false},)"
       R"("tagged":{"type":"streamableHttp","mcp_url":"http://127.0.0.1:1/mcp"}}})",
       2},
      {"a disabled tagged form", R"({"mcp_servers":{"t":{"type":"stdio","command":"c","enabled":false}}})",
       0},
  };
  for (const auto& c : cases) {
    // Each round overwrites the same path, so an answer remembered from the round before would
    // fail: the expected counts go 0, 2, 0.
    skills::testing::write_tree(dir, {{"drovane.json", c.config}});
    ::setenv("DROVANE_CONFIG_FILE", (dir / "drovane.json").c_str(), 1);
    EXPECT_EQ(enabled_mcp_server_count(), c.expected) << c.name;
  }
}

// Both queries must report the missing session as an error, since false or 0 would look like a
// real answer.
TEST_F(StatusQueries, ASessionThatIsNotLiveFails) {
  EXPECT_EQ(session_rule_status(SessionManager::shared(), "sess_0_missing").error().message,
            "Session not found");
  EXPECT_EQ(enabled_skill_count(SessionManager::shared(), "sess_0_missing").error().message,
            "Session not found");
}

}  // namespace
}  // namespace libdrov::session
