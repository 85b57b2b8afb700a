/*
 * Checks the text rules that turn a server's tool name into an exposed one, and the path rules
 * that decide which skills bring a server and which of those belong to the workspace. Names go
 * through prefixing, then sanitizing, and a whole list is then made unique. The skill tests use
 * one registry built by hand and one scanned from a temporary directory tree with links in it.
 */
#include "llm/tools/mcp/mcp_tool_registry.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "skills/skills_registry.h"

namespace libdrov::llm::tools::mcp {
namespace {

// The server's name is put in front unless the remote name already begins with it. Unsuitable
// characters are then replaced byte by byte: the colon of skill:pdf gives one underscore, and the
// two UTF-8 bytes c3 a9 give two.
TEST(McpToolNames, ExposedNamesAreCleanAndUnique) {
  struct Case {
    const char* name;
    const char* server;
    const char* remote;
    std::string expected;
  };
  const Case cases[] = {
      {"prefixed keeps its name", "github", "github_search", "github_search"},
      {"other gains the server", "github", "search", "github_search"},
      {"skill server", "skill:pdf", "read", "skill_pdf_read"},
      {"spaces and dots", "fs", "read file.v2", "fs_read_file_v2"},
      {"non-ASCII bytes", "fs", "lire\xc3\xa9", "fs_lire__"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_tool_name(exposed_tool_name(c.server, c.remote)), c.expected) << c.name;
  }
  const std::string long_name(80, 'x');
  // A name that is too long keeps its first 55 bytes, followed by an underscore and a hash. The
  // hash has to cover what was cut off: 80 and 81 times x share their first 56 bytes here and must
  // still differ.
  const std::string cut = sanitize_tool_name(long_name);
  EXPECT_EQ(cut.size(), kMaxToolNameBytes);
  EXPECT_EQ(cut.substr(0, 56), std::string(55, 'x') + "_");
  EXPECT_NE(cut, sanitize_tool_name(std::string(81, 'x'))) << "the hash tells long names apart";
  EXPECT_EQ(sanitize_tool_name(""), "unknown_mcp_tool");

  // A suffix may not collide with a name anywhere in the list, even a later one: the second a
  // cannot become a_2, which the fourth entry holds, so it becomes a_3 and the last one a_4. A
  // 64-byte name has no room for a suffix and is cut to 62 bytes before _2 is added.
  std::vector<std::string> names = {"a", "b", "a", "a_2", "a", std::string(64, 'y'), std::string(64, 'y')};
  make_tool_names_unique(names);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "a_3", "a_2", "a_4", std::string(64, 'y'),
                                             std::string(62, 'y') + "_2"}));
}

TEST(McpSkillServers, TrustedDirectoriesAndSkillSelection) {
  struct TrustCase {
    const char* name;
    const char* dir;
    std::vector<std::string> trusted;
    bool expected;
  };
  // An entry covers its own directory and those below it, once both are normalised:
  // /w/other/../.drov/skills/a becomes /w/.drov/skills/a. The relative entry does not match
  // although its text is the tail of the directory.
  const TrustCase trust_cases[] = {
      {"none listed", "/w/.drov/skills/a", {}, false},
      {"the directory itself", "/w/.drov/skills/a", {"/w/.drov/skills/a"}, true},
      {"with trailing separator", "/w/.drov/skills/a", {"/w/.drov/skills/a/"}, true},
      {"a parent", "/w/.drov/skills/a", {"/w/.drov/skills"}, true},
      {"a sibling", "/w/.drov/skills/a", {"/w/.drov/skills/ab"}, false},
      {"relative entries ignored", "/w/.drov/skills/a", {"skills/a"}, false},
      {"dot-dot normalised", "/w/.drov/skills/a", {"/w/other/../.drov/skills/a"}, true},
  };
  for (const auto& c : trust_cases) EXPECT_EQ(skill_dir_trusted(c.dir, c.trusted), c.expected) << c.name;

  const auto cwd = std::filesystem::current_path();
  auto server = [](bool enabled) {
    config::McpStdio entry;
    entry.command = "node";
    entry.enabled = enabled;
    return config::McpServerConfig{entry};
  };
  auto skill = [](std::string name, std::filesystem::path file) {
    skills::Skill s;
    s.manifest.name = std::move(name);
    s.skill_file = std::move(file);
    return s;
  };
  // The callback passed below supplies the server configurations, so the skill files named here
  // need not exist.
  skills::SkillsRegistry registry({
      skill("work", cwd / ".drov/skills/work/SKILL.md"),
      skill("home", "/home/u/.drov/skills/home/SKILL.md"),
      skill("off", "/home/u/.drov/skills/off/SKILL.md"),
      skill("muted", "/home/u/.drov/skills/muted/SKILL.md"),
      skill("plain", "/home/u/.drov/skills/plain/SKILL.md"),
  });
  const std::vector<std::string> disabled = {"muted"};
  // Three of the five skills drop out: muted is on the disabled list, plain has no configuration,
  // and off has one that is not enabled. The directory given as third argument is what makes work
  // a workspace skill and home not.
  auto servers = skill_mcp_servers(registry, disabled, cwd / ".drov/skills", [&](const skills::Skill& s) {
    if (s.manifest.name == "plain") return std::optional<config::McpServerConfig>();
    return std::optional<config::McpServerConfig>(server(s.manifest.name != "off"));
  });
  ASSERT_EQ(servers.size(), 2u);
  // The registry lists skills by name.
  EXPECT_EQ(servers[0].name, "skill:home");
  EXPECT_FALSE(servers[0].workspace_skill);
  EXPECT_EQ(servers[1].name, "skill:work");
  EXPECT_TRUE(servers[1].workspace_skill);
  EXPECT_EQ(servers[1].skill_dir, cwd / ".drov/skills/work");
}

// A checkout decides what lies under its .drov/skills, links included: a skill found there is
// the workspace's wherever its directory links to, so its server still needs the user's trust.
TEST(McpSkillServers, ASkillFoundInTheWorkspaceIsTheWorkspacesWhereverItLinks) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / "mcp-linked-skills";
  // The path is the same in each run, and creating a link that already exists throws, so remains
  // of an earlier run must go first.
  fs::remove_all(root);
  const fs::path skills_dir = root / "ws/.drov/skills";
  struct Case {
    const char* name;
    fs::path target;  // the skill directory; linked from skills_dir when it lies elsewhere
  };
  const std::vector<Case> cases = {
      {"a plain directory", skills_dir / "plain"},
      {"a link into the checkout", root / "ws/tools/inside"},
      {"a link out of the checkout", root / "elsewhere/outside"},
  };
  for (const Case& c : cases) {
    fs::create_directories(c.target);
    std::ofstream(c.target / "SKILL.md") << "---\nname: " << c.target.filename().string() << "\n---\nuse it";
    // The manifest names no server, so this file is all there is to make one from; the test needs
    // a server for each skill.
    std::ofstream(c.target / "index.js") << "";
    fs::create_directories(skills_dir);
    // A relative link target is resolved from the directory that holds the link, hence skills_dir
    // as the base: the second case links to ../../tools/inside. The first case already lies there
    // and needs no link.
    if (c.target.parent_path() != skills_dir) {
      fs::create_directory_symlink(fs::relative(c.target, skills_dir), skills_dir / c.target.filename());
    }
  }
  const std::vector<fs::path> dirs = {skills_dir};
  const auto registry = skills::scan_skill_dirs_in(dirs);
  const auto servers = skill_mcp_servers(registry, {}, skills_dir);
  // Without this check a link that the scan had skipped would go unnoticed, because the loop looks
  // only at the servers it is given.
  ASSERT_EQ(servers.size(), cases.size());
  for (const auto& server : servers) EXPECT_TRUE(server.workspace_skill) << server.name;
}

}  // namespace
}  // namespace libdrov::llm::tools::mcp
