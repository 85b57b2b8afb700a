// Switching skills in an open session: the session's lists, the rebuilt prompt of its agent, the
// default that later sessions start with, and the failures.
#include "session/skill_switch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/load.h"
#include "llm/agents/agent.h"
#include "session/execute/open_session.h"
#include "session/manager.h"
#include "session/session_id.h"
#include "session/session_prompt.h"
#include "support/loopback_server.h"
#include "support/skills_tree.h"
#include "unit/session/session_test_support.h"

namespace libdrov::session {
namespace {

constexpr std::string_view kDescription = "Ships the build to the staging hosts";
constexpr std::string_view kInstructions = "RUN-THE-DEPLOY-CHECKLIST";

class SkillSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_environment_provider();
    const std::filesystem::path home = std::getenv("HOME");
    skills::testing::write_tree(
        home / ".drov/skills",
        {{"deploy/SKILL.md", "---\nname: deploy\ndescription: " + std::string(kDescription) + "\n---\n" +
                                 std::string(kInstructions) + "\n"}});
    ASSERT_TRUE(config::set_disabled_skills({}));  // every case starts with no default
    id_ = open_new();
  }
  void TearDown() override {
    for (const auto& id : opened_) SessionManager::shared().remove(id);
  }

  std::string open_new() {
    std::string id = create_session_id();
    auto opened = execute::open_session(SessionManager::shared(), id);
    EXPECT_TRUE(opened) << opened.error().chain();
    opened_.push_back(id);
    return id;
  }
  std::shared_ptr<AgentState> agent_of(const std::string& id) {
    return SessionManager::shared().with_session(id, [](SessionEntry& e) { return e.agent; }).value();
  }
  std::string prompt_of(const std::string& id) {
    auto state = agent_of(id);
    auto guard = state->mutex.lock();
    return state->agent->provider.system_prompt.value_or("");
  }
  std::vector<std::string> disabled_of(const std::string& id) {
    return SessionManager::shared()
        .with_session(id, [](SessionEntry& e) { return e.disabled_skills; })
        .value();
  }
  // What the session's own core_use_skill answers for `name`: its success flag.
  bool skill_tool_loads(const std::string& id, std::string_view name) {
    auto state = agent_of(id);
    auto guard = state->mutex.lock();
    for (const auto& tool : state->agent->tools) {
      if (tool->name() != "core_use_skill") continue;
      const std::string args = nlohmann::json{{"skill_name", name}}.dump();
      return nlohmann::json::parse(*tool->execute(args).serialize())["success"].get<bool>();
    }
    ADD_FAILURE() << "no core_use_skill tool";
    return false;
  }
  std::vector<std::string> active_of(const std::string& id) {
    return SessionManager::shared().with_session(id, [](SessionEntry& e) { return e.active_skills; }).value();
  }
  std::optional<std::vector<std::string>> saved_default() {
    auto config = config::load_app_config();
    EXPECT_TRUE(config);
    return config->runtime.disabled_skills;
  }
  base::Result<void> set(const std::string& id, std::string_view name, bool enabled) {
    return set_skill_enabled_for_session(SessionManager::shared(), id, name, enabled, agent_of(id));
  }

  std::string id_;
  std::vector<std::string> opened_;
};

TEST_F(SkillSwitch, DisableHidesTheSkillAndEnableShowsItAgain) {
  ASSERT_NE(prompt_of(id_).find(kDescription), std::string::npos);

  ASSERT_TRUE(set(id_, "deploy", false));
  ASSERT_TRUE(set(id_, "deploy", false));
  EXPECT_EQ(disabled_of(id_), std::vector<std::string>{"deploy"});
  EXPECT_EQ(saved_default(), std::vector<std::string>{"deploy"});
  EXPECT_EQ(prompt_of(id_).find(kDescription), std::string::npos);

  ASSERT_TRUE(set(id_, "deploy", true));
  EXPECT_TRUE(disabled_of(id_).empty());
  EXPECT_EQ(saved_default(), std::nullopt);  // an empty list removes the setting
  EXPECT_NE(prompt_of(id_).find(kDescription), std::string::npos);
}

// The prompt offers a skill exactly when the session's core_use_skill loads it, whichever list
// the session was opened with.
TEST_F(SkillSwitch, TheSkillToolFollowsTheSwitch) {
  ASSERT_TRUE(skill_tool_loads(id_, "deploy"));
  ASSERT_TRUE(set(id_, "deploy", false));
  EXPECT_FALSE(skill_tool_loads(id_, "deploy"));

  const std::string later = open_new();  // opened with "deploy" disabled
  ASSERT_FALSE(skill_tool_loads(later, "deploy"));
  ASSERT_TRUE(set(later, "deploy", true));
  EXPECT_NE(prompt_of(later).find(kDescription), std::string::npos);
  EXPECT_TRUE(skill_tool_loads(later, "deploy"));
}

// Two rebuilds of one session (a skill switch and a mode change at once, say) copy their inputs
// in one order and may finish in the other: the prompt and the skill tool keep the later copy.
TEST_F(SkillSwitch, ARebuildFromOlderInputsThatFinishesLastChangesNothing) {
  auto copy = [&] {
    return SessionManager::shared().with_session(id_,
                                                 [](SessionEntry& e) { return SessionPromptInputs::of(e); });
  };
  const auto older = copy();  // "deploy" offered
  (void)SessionManager::shared().with_session(id_, [](SessionEntry& e) { e.disabled_skills = {"deploy"}; });
  const auto newer = copy();
  ASSERT_TRUE(older && newer);

  ASSERT_TRUE(apply_session_prompt(*newer, agent_of(id_).get()));
  ASSERT_TRUE(apply_session_prompt(*older, agent_of(id_).get()));
  EXPECT_EQ(prompt_of(id_).find(kDescription), std::string::npos);
  EXPECT_FALSE(skill_tool_loads(id_, "deploy"));

  ASSERT_TRUE(set(id_, "deploy", true));  // a later change still applies
  EXPECT_NE(prompt_of(id_).find(kDescription), std::string::npos);
}

TEST_F(SkillSwitch, DisablingALoadedSkillDropsItsInstructionsForGood) {
  (void)SessionManager::shared().with_session(id_, [](SessionEntry& e) { e.active_skills = {"deploy"}; });
  ASSERT_TRUE(set(id_, "other", false));  // any change rebuilds the prompt with the active skills
  ASSERT_NE(prompt_of(id_).find(kInstructions), std::string::npos);

  ASSERT_TRUE(set(id_, "deploy", false));
  EXPECT_TRUE(active_of(id_).empty());
  EXPECT_EQ(prompt_of(id_).find(kInstructions), std::string::npos);

  ASSERT_TRUE(set(id_, "deploy", true));
  EXPECT_TRUE(active_of(id_).empty());
  EXPECT_EQ(prompt_of(id_).find(kInstructions), std::string::npos);
}

TEST_F(SkillSwitch, UnknownNamesChangeTheListsButNotThePrompt) {
  const std::string before = prompt_of(id_);
  ASSERT_TRUE(set(id_, "no-such-skill", false));
  EXPECT_EQ(disabled_of(id_), std::vector<std::string>{"no-such-skill"});
  EXPECT_EQ(saved_default(), std::vector<std::string>{"no-such-skill"});
  EXPECT_EQ(prompt_of(id_), before);
}

TEST_F(SkillSwitch, LaterSessionsStartFromTheNewDefaultOpenOnesKeepTheirOwn) {
  const std::string other = open_new();
  ASSERT_TRUE(set(id_, "deploy", false));
  EXPECT_TRUE(disabled_of(other).empty());
  EXPECT_NE(prompt_of(other).find(kDescription), std::string::npos);

  const std::string later = open_new();
  EXPECT_EQ(disabled_of(later), std::vector<std::string>{"deploy"});
  EXPECT_EQ(prompt_of(later).find(kDescription), std::string::npos);
}

TEST_F(SkillSwitch, ASessionThatIsNotOpenFailsAndChangesNothing) {
  auto result = set_skill_enabled_for_session(SessionManager::shared(), "no-such-session", "deploy", false,
                                              agent_of(id_));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Session not found");
  EXPECT_EQ(saved_default(), std::nullopt);
  EXPECT_TRUE(disabled_of(id_).empty());
}

// A configuration reload builds the session's tools while its MCP servers start, without the
// agent's lock; a switch made meanwhile must still hold for the tools the reload installs. The
// configured server is a shell that waits on a pipe, so the test knows the reload has taken the
// session's lists (the server runs) and lets it go on only after the switch.
TEST_F(SkillSwitch, ASwitchDuringAConfigReloadHoldsForTheReloadedTools) {
  ASSERT_TRUE(skill_tool_loads(id_, "deploy"));
  const std::filesystem::path dir = std::filesystem::path(std::getenv("HOME")) / "reload-gate";
  std::filesystem::create_directories(dir);
  const std::filesystem::path gate = dir / "gate";
  std::filesystem::remove(gate);  // left by an earlier repeat in this process
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  const nlohmann::json file = {
      {"mcpServers",
       {{"gate", {{"command", "bash"}, {"args", {"-c", "read -r _ < \"$0\"", gate.string()}}}}}}};
  std::ofstream(dir / "drovane.json") << file.dump();
  ::setenv("DROVANE_CONFIG_FILE", (dir / "drovane.json").c_str(), 1);

  auto reloaded = std::async(std::launch::async, [&] {
    return execute::reload_session_config(SessionManager::shared(), id_, agent_of(id_));
  });
  // Opening the pipe for writing returns once the server has opened it for reading.
  auto writer = std::async(std::launch::async, [&] { return ::open(gate.c_str(), O_WRONLY); });
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const int fd = writer.get();
  ASSERT_GE(fd, 0);
  const base::Result<void> switched = set(id_, "deploy", false);
  ASSERT_EQ(::write(fd, "\n", 1), 1);
  ::close(fd);
  const base::Result<void> reload = reloaded.get();
  ::unsetenv("DROVANE_CONFIG_FILE");
  ASSERT_TRUE(switched) << switched.error().chain();
  ASSERT_TRUE(reload) << reload.error().chain();

  EXPECT_EQ(prompt_of(id_).find(kDescription), std::string::npos);
  EXPECT_FALSE(skill_tool_loads(id_, "deploy"));
}

}  // namespace
}  // namespace libdrov::session
