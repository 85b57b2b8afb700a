// Rescanning skills for an open session: the registry, the pruned lists, the rebuilt prompt, the
// saved default, and the failures.
#include "session/skills_reload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/app_dirs.h"
#include "config/load.h"
#include "llm/agents/agent.h"
#include "session/execute/open_session.h"
#include "session/manager.h"
#include "session/session_id.h"
#include "support/loopback_server.h"
#include "support/skills_tree.h"
#include "unit/session/session_test_support.h"

namespace libdrov::session {
namespace {

// Builds the text of one SKILL.md: front matter with the name and description, then a one-line
// body. For "lint" the body is "Use lint.". The cases look for the description in the prompt, so
// each skill needs a description that occurs nowhere else in it.
std::string skill_file(std::string_view name, std::string_view description) {
  return "---\nname: " + std::string(name) + "\ndescription: " + std::string(description) + "\n---\nUse " +
         std::string(name) + ".\n";
}

// Each case gets a session opened on two skills, "deploy" and "lint", with an empty saved default.
// The cases change the directory or the lists afterwards and then reload.
class SkillsReload : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_environment_provider();
    skills_ = std::filesystem::path(std::getenv("HOME")) / ".drov/skills";
    // The home directory outlives a case. A "fresh" skill left by another case would be registered
    // here and throw off the exact counts of 2 and 3 below.
    std::filesystem::remove_all(skills_);
    skills::testing::write_tree(skills_, {{"deploy/SKILL.md", skill_file("deploy", "Ships-the-build")},
                                          {"lint/SKILL.md", skill_file("lint", "Checks-the-style")}});
    // Has to come before open_session, because a new session takes its disabled list from this
    // saved default.
    ASSERT_TRUE(config::set_disabled_skills({}));
    id_ = create_session_id();
    auto opened = execute::open_session(SessionManager::shared(), id_);
    ASSERT_TRUE(opened) << opened.error().chain();
  }
  void TearDown() override {
    SessionManager::shared().remove(id_);
    ::unsetenv("DROVANE_CONFIG_FILE");
  }

  // What a reload may change in the session entry, compared as one value so that a failure covers
  // all three parts.
  struct Lists {
    std::vector<std::string> disabled, active;
    std::size_t registered = 0;
    friend bool operator==(const Lists&, const Lists&) = default;
  };
  // Copies the three parts inside one with_session call, so they belong to the same moment. The
  // value() call relies on the session being open.
  Lists lists() {
    return SessionManager::shared()
        .with_session(id_,
                      [](SessionEntry& e) {
                        return Lists{e.disabled_skills, e.active_skills, e.skills->size()};
                      })
        .value();
  }
  // Takes the agent pointer out of the entry first and locks the agent's own mutex after
  // with_session has returned. The guard must stay alive while the prompt is read.
  std::string prompt() {
    auto state = SessionManager::shared().with_session(id_, [](SessionEntry& e) { return e.agent; }).value();
    auto guard = state->mutex.lock();
    return state->agent->provider.system_prompt.value_or("");
  }
  std::optional<std::vector<std::string>> saved_default() {
    return config::load_app_config()->runtime.disabled_skills;
  }

  std::filesystem::path skills_;
  std::string id_;
};

TEST_F(SkillsReload, AVanishedSkillLeavesListsPromptAndDefault) {
  (void)SessionManager::shared().with_session(id_, [](SessionEntry& e) {
    // "ghost" never had a directory, "lint" keeps its own and "deploy" loses its below, so just
    // "lint" may survive the pruning.
    e.disabled_skills = {"ghost", "lint", "deploy"};
    e.active_skills = {"deploy", "ghost"};
  });
  std::filesystem::remove_all(skills_ / "deploy");
  skills::testing::write_tree(skills_, {{"fresh/SKILL.md", skill_file("fresh", "Brand-new-skill")}});

  // The two are "lint", which stayed, and "fresh", which was added. The count includes "lint"
  // although it is disabled.
  EXPECT_EQ(reload_session_skills(SessionManager::shared(), id_), 2u);
  EXPECT_EQ(lists(), (Lists{{"lint"}, {}, 2}));
  // The edit above touched the entry in memory and SetUp cleared the default, so "lint" can be
  // here only because the reload saved the pruned list.
  EXPECT_EQ(saved_default(), std::vector<std::string>{"lint"});
  const std::string text = prompt();
  EXPECT_EQ(text.find("Ships-the-build"), std::string::npos);
  EXPECT_EQ(text.find("Checks-the-style"), std::string::npos);  // still disabled
  EXPECT_NE(text.find("Brand-new-skill"), std::string::npos);
}

// A skill the rebuilt prompt offers is one the session's core_use_skill can load.
TEST_F(SkillsReload, TheSkillToolLoadsWhatThePromptOffers) {
  skills::testing::write_tree(skills_, {{"fresh/SKILL.md", skill_file("fresh", "Brand-new-skill")}});
  ASSERT_EQ(reload_session_skills(SessionManager::shared(), id_), 3u);
  ASSERT_NE(prompt().find("Brand-new-skill"), std::string::npos);
  auto state = SessionManager::shared().with_session(id_, [](SessionEntry& e) { return e.agent; }).value();
  // prompt() locks this same mutex, so its call stays above this guard.
  auto guard = state->mutex.lock();
  const auto tool =
      std::ranges::find_if(state->agent->tools, [](const auto& t) { return t->name() == "core_use_skill"; });
  ASSERT_NE(tool, state->agent->tools.end());
  const auto result = nlohmann::json::parse(*(*tool)->execute(R"({"skill_name":"fresh"})").serialize());
  EXPECT_EQ(result["success"], true) << result.dump();
}

TEST_F(SkillsReload, NoSkillDirectoriesCountZeroAndClearTheDefault) {
  // Written after the session was opened, so the session's own disabled list is still empty while
  // the default names "deploy".
  ASSERT_TRUE(config::set_disabled_skills(std::vector<std::string>{"deploy"}));
  std::filesystem::remove_all(skills_);
  EXPECT_EQ(reload_session_skills(SessionManager::shared(), id_), 0u);
  EXPECT_EQ(lists(), (Lists{{}, {}, 0}));
  EXPECT_EQ(saved_default(), std::nullopt);
}

TEST_F(SkillsReload, ASessionThatIsNotOpenChangesNothing) {
  // With the directory gone, a rescan that ran by mistake would drop the open session's count from
  // 2 to 0.
  std::filesystem::remove_all(skills_);
  auto missing = reload_session_skills(SessionManager::shared(), "sess_0_missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Session not found");
  EXPECT_EQ(lists().registered, 2u);
}

}  // namespace
}  // namespace libdrov::session
