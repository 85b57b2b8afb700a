// Rules: Markdown files of standing instructions, the workspace's AGENTS.md and the *.md files of
// `.drov/rules` in the home directory and in the workspace. A map records where each rule lies,
// never its text, which is read at every render so an edit shows at the next prompt build. Nothing
// here fails or logs: what cannot be read is left out or renders as the empty text. A built map is
// only read, so threads may share it without a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace libdrov::skills {

enum class RuleSource : std::uint8_t { ProjectAgents = 0, User = 1, ProjectRules = 2 };

struct RuleEntry {
  std::string id;    // "agents", or "user:{stem}" / "project:{stem}"
  std::string name;  // "AGENTS.md", or "{stem}.md"
  std::filesystem::path path;
  RuleSource source = RuleSource::ProjectAgents;
  friend bool operator==(const RuleEntry&, const RuleEntry&) = default;
};

// By id, compared byte for byte; ordered so listings need no sort of their own.
using RuleMap = std::map<std::string, RuleEntry, std::less<>>;

inline constexpr std::string_view kAgentsRuleId = "agents";

// The front end's name of a source: "project", "user" or "rules".
std::string_view rule_source_name(RuleSource source);

// Adds the *.md regular files directly in `dir` (links followed, no recursion) as "{label}:{stem}";
// a stem "AGENTS" is skipped.
void scan_rule_dir(RuleMap& map, const std::filesystem::path& dir, RuleSource source, std::string_view label);

// The rules of `home_drov` (the per-user `.drov`) and of `workspace`; always holds "agents".
RuleMap load_rules_from(const std::filesystem::path& home_drov, const std::filesystem::path& workspace);
// The same for the home directory's `.drov` and the current directory.
RuleMap load_rules();

const RuleEntry* find_rule(const RuleMap& map, std::string_view id);

// "\n\n<rule_instruction id=\"{id}\" name=\"{name}\">\n{trimmed text}\n</rule_instruction>" for
// the rule `id` ("agents" when none); empty when the rule is unknown or its file unreadable
// (read_instruction_file: not a regular file, too large, not UTF-8).
std::string render_rule_instruction(const RuleMap& map, std::optional<std::string_view> id);

}  // namespace libdrov::skills
