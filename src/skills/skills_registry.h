// The skills a session offers: SKILL.md files under `.drov/skills` in the home directory and in
// the workspace, the workspace winning on equal names. A registry is built whole by a scan and
// then only read, so any thread may read a shared one without a lock; scanning never fails (bad
// skills are logged and left out), only `parse_skill_file` reports a failure.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/mcp_config.h"
#include "skills/skill_manifest.h"

namespace libdrov::skills {

inline constexpr std::string_view kRegistryLogTarget = "libdrov::skills::registry";

struct Skill {
  SkillManifest manifest;    // after the name fallback and the implicit MCP server
  std::string instructions;  // SKILL.md after the front matter, trimmed of white space
  std::filesystem::path skill_file;
  std::optional<std::filesystem::path> skill_dir;  // none for a SKILL.md directly in a skills dir
  friend bool operator==(const Skill&, const Skill&) = default;
};

class SkillsRegistry {
 public:
  SkillsRegistry() = default;
  // Inserts in order, so a later skill replaces an earlier one of the same name.
  explicit SkillsRegistry(std::vector<Skill> skills);

  // Replaces any skill of the same name.
  void insert(Skill skill);
  const Skill* find(std::string_view name) const;
  std::size_t size() const { return skills_.size(); }
  // Keyed by name in byte order, so every listing comes out the same between runs.
  const std::map<std::string, Skill, std::less<>>& skills() const { return skills_; }

 private:
  std::map<std::string, Skill, std::less<>> skills_;
};

// The skill whose name equals `name` byte for byte, or null; valid while the registry lives unchanged.
const Skill* find_skill(const SkillsRegistry& registry, std::string_view name);

// Every skill, ordered by name (names are unique, so no further key is needed).
std::vector<const Skill*> list_skills(const SkillsRegistry& registry);

// Reads one SKILL.md. Fails with "Missing YAML frontmatter", "Malformed frontmatter", "Failed to
// parse YAML frontmatter" (the reader's text as cause) or read_instruction_file's failure.
base::Result<Skill> parse_skill_file(const std::filesystem::path& skill_file,
                                     const std::optional<std::filesystem::path>& skill_dir);

// The home directory's `.drov/skills`, then the workspace's (the current directory's).
std::vector<std::filesystem::path> skill_dirs();

// Scans `dirs` in order: each directory holding a SKILL.md, and a SKILL.md directly inside.
// Entries of one directory are taken in byte order of their names, so the winner of two equal
// skill names is the same on every run.
SkillsRegistry scan_skill_dirs_in(std::span<const std::filesystem::path> dirs);
SkillsRegistry scan_skill_dirs();

// The records `log_loaded_skills` writes: a header, one "[name] (enabled|disabled) description"
// line per skill in byte order of names, and the totals.
std::vector<std::string> loaded_skills_summary(const SkillsRegistry& registry,
                                               std::span<const std::string> disabled_names);
void log_loaded_skills(const SkillsRegistry& registry, std::span<const std::string> disabled_names);

// The command of a skill's implicit `index.py` server: "python" when `path_env` (a PATH value)
// holds an executable of that name, else "python3".
std::string python_command(std::string_view path_env);

// The name an MCP server of a skill runs under, "skill:{name}".
std::string skill_mcp_server_name(const Skill& skill);
// The MCP servers the skills bring, declared or implicit, by server name.
std::vector<std::pair<std::string, config::McpServerConfig>> skill_mcp_servers(
    const SkillsRegistry& registry);

}  // namespace libdrov::skills
