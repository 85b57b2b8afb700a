/*
 * Finds SKILL.md files, parses each into a Skill and keeps them by name, then derives log
 * summaries and MCP server lists from the result. scan_skill_dirs_in hands each directory to
 * scan_one, which sorts the entries, parses them through parse_skill_file and inserts the
 * successes. Insertion replaces, so the order of directories and entries decides which of two
 * skills with one name remains. The name fallback and the implicit server are settled during
 * parsing, before the name becomes the map key.
 */
#include "skills/skills_registry.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

#include "base/app_dirs.h"
#include "base/fs/read_file.h"
#include "base/unicode.h"
#include "logging/logging.h"
#include "skills/instruction_file.h"

namespace libdrov::skills {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = "---";
constexpr std::string_view kSkillFileName = "SKILL.md";

// The last named component of `path`, as a file name is taken from a path: a trailing
// separator and "." are passed over; ".." or a bare root name nothing.
std::optional<std::string> final_component(const fs::path& path) {
  // relative_path drops the root, so "/" leaves no part and gives nothing, while "/a/demo/" yields
  // "a", "demo" and an empty part, and the result is "demo".
  std::optional<std::string> last;
  for (const fs::path& part : path.relative_path()) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    last = text;
  }
  if (!last || *last == ".." || !base::unicode::is_valid_utf8(*last)) return std::nullopt;
  return last;
}

config::McpServerConfig stdio_server(std::string command, const fs::path& entry) {
  config::McpStdio stdio;
  stdio.command = std::move(command);
  stdio.args = {base::unicode::from_utf8_lossy(entry.string())};
  stdio.enabled = true;
  return config::McpServerConfig{std::move(stdio)};
}

// A skill directory with an entry file and no declared server runs that file as its server.
std::optional<config::McpServerConfig> implicit_server(const fs::path& skill_dir) {
  // index.js is looked for first, so a directory holding both entry files runs under node.
  const fs::path js = skill_dir / "index.js";
  if (base::fs::metadata_readable(js)) return stdio_server("node", js);
  const fs::path py = skill_dir / "index.py";
  if (base::fs::metadata_readable(py)) {
    // getenv returns null when PATH is unset, and a string_view must not be built from a null
    // pointer.
    const char* path_env = std::getenv("PATH");
    return stdio_server(python_command(path_env != nullptr ? path_env : ""), py);
  }
  return std::nullopt;
}

std::vector<fs::path> sorted_entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  // Directory iteration has no specified order; without the sort, the winner among equal skill
  // names could change between runs.
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  return out;
}

void scan_one(SkillsRegistry& registry, const fs::path& dir) {
  if (!base::fs::metadata_readable(dir)) return;
  logging::log_info(kRegistryLogTarget, "Scanning skills in {}", dir.string());
  for (const fs::path& entry : sorted_entries(dir)) {
    std::error_code ec;
    // status follows symbolic links, so a linked skill directory is taken like a real one.
    const fs::file_status status = fs::status(entry, ec);
    if (ec) continue;
    if (fs::is_directory(status)) {
      const fs::path file = entry / kSkillFileName;
      // A directory without SKILL.md is no skill and is passed over without a warning.
      if (!base::fs::metadata_readable(file)) continue;
      auto skill = parse_skill_file(file, entry);
      if (!skill) {
        logging::log_warn(kRegistryLogTarget, "Failed to parse skill at {}: {}", entry.string(),
                          skill.error().message);
        continue;
      }
      logging::log_debug(kRegistryLogTarget, "Loaded directory skill '{}' from {}", skill->manifest.name,
                         entry.string());
      // The last insert wins: if directories "a" and "b" both declare the name "x", the one from
      // "b" stays. The log call comes first because the skill is moved away here.
      registry.insert(std::move(*skill));
    } else if (fs::is_regular_file(status) && entry.filename() == kSkillFileName) {
      // With no skill directory the skill gets no implicit server, and an empty name falls back to
      // the file's own name, "SKILL.md".
      auto skill = parse_skill_file(entry, std::nullopt);
      if (!skill) {
        logging::log_warn(kRegistryLogTarget, "Failed to parse skill at {}: {}", entry.string(),
                          skill.error().message);
        continue;
      }
      logging::log_debug(kRegistryLogTarget, "Loaded file skill '{}' from {}", skill->manifest.name,
                         entry.string());
      registry.insert(std::move(*skill));
    }
  }
}

base::Result<Skill> parse_skill(const fs::path& skill_file, const std::optional<fs::path>& skill_dir) {
  auto text = read_instruction_file(skill_file);
  if (!text) return std::unexpected(std::move(text.error()));
  const std::string_view all = *text;
  // For "---\nname: a\n---\nBody" the markers lie at 0 and 12; the front matter is the 9
  // characters from 3, and the instructions start at 15 and trim to "Body".
  const std::size_t first = all.find(kMarker);
  // A missing first marker is carried over as npos, so the one test below covers both cases.
  // Searching from npos + 3 would wrap round to offset 2.
  const std::size_t second =
      first == std::string_view::npos ? first : all.find(kMarker, first + kMarker.size());
  if (second == std::string_view::npos) {
    // Text that opens with the marker but never closes it is malformed; any other text short of
    // two markers counts as having no front matter.
    return base::fail(all.starts_with(kMarker) ? "Malformed frontmatter" : "Missing YAML frontmatter");
  }
  const std::string_view front = all.substr(first + kMarker.size(), second - first - kMarker.size());
  auto manifest = read_skill_manifest(front);
  if (!manifest) return std::unexpected(std::move(manifest.error()));

  Skill skill;
  skill.manifest = std::move(*manifest);
  skill.instructions = std::string(base::unicode::trim(all.substr(second + kMarker.size())));
  skill.skill_file = skill_file;
  skill.skill_dir = skill_dir;
  // Must run before the skill reaches a registry, which takes its key from this name. A skill in
  // "skills/demo" with an empty name becomes "demo".
  if (skill.manifest.name.empty()) {
    skill.manifest.name = final_component(skill_dir ? *skill_dir : skill_file).value_or("");
  }
  // A server declared in the front matter takes precedence over an entry file.
  if (skill_dir && !skill.manifest.mcp_server) skill.manifest.mcp_server = implicit_server(*skill_dir);
  return skill;
}

}  // namespace

SkillsRegistry::SkillsRegistry(std::vector<Skill> skills) {
  for (Skill& skill : skills) insert(std::move(skill));
}

void SkillsRegistry::insert(Skill skill) {
  // Copied first, since the skill is moved into the map together with its manifest and must keep
  // its name there.
  std::string name = skill.manifest.name;
  skills_.insert_or_assign(std::move(name), std::move(skill));
}

const Skill* SkillsRegistry::find(std::string_view name) const {
  const auto it = skills_.find(name);
  return it == skills_.end() ? nullptr : &it->second;
}

const Skill* find_skill(const SkillsRegistry& registry, std::string_view name) { return registry.find(name); }

// The pointers lead into the registry's own map, so the registry must outlive the list.
std::vector<const Skill*> list_skills(const SkillsRegistry& registry) {
  std::vector<const Skill*> out;
  out.reserve(registry.size());
  for (const auto& [name, skill] : registry.skills()) out.push_back(&skill);
  return out;
}

// Turning an exception into an ordinary failure lets scan_one log this skill and go on to the next
// entry; otherwise the throw would end the scan of the whole directory.
base::Result<Skill> parse_skill_file(const fs::path& skill_file, const std::optional<fs::path>& skill_dir) {
  try {
    return parse_skill(skill_file, skill_dir);
  } catch (...) {
    // Only allocation or the file system can throw here; the skill then cannot be loaded.
    return base::fail("Cannot allocate memory (os error 12)");
  }
}

std::vector<fs::path> skill_dirs() {
  return {base::app_dir(base::AppDirKind::Home) / "skills", base::current_dir_or_dot() / ".drov" / "skills"};
}

SkillsRegistry scan_skill_dirs_in(std::span<const fs::path> dirs) {
  SkillsRegistry registry;
  for (const fs::path& dir : dirs) {
    // The guard is inside the loop, so a throw in one directory does not keep the later ones from
    // being scanned.
    try {
      scan_one(registry, dir);
    } catch (...) {
      // A directory that throws while listing contributes what was read before.
    }
  }
  return registry;
}

SkillsRegistry scan_skill_dirs() {
  const std::vector<fs::path> dirs = skill_dirs();
  return scan_skill_dirs_in(dirs);
}

std::vector<std::string> loaded_skills_summary(const SkillsRegistry& registry,
                                               std::span<const std::string> disabled_names) {
  std::vector<std::string> lines = {"=== System Loaded Skills ==="};
  std::size_t disabled = 0;
  for (const auto& [name, skill] : registry.skills()) {
    // Only names of loaded skills are counted: with skills a, b and c and disabled names b and z,
    // the totals are 3, enabled 2, disabled 1.
    const bool off = std::find(disabled_names.begin(), disabled_names.end(), name) != disabled_names.end();
    disabled += off ? 1 : 0;
    lines.push_back("[" + name + "] " + (off ? "(disabled)" : "(enabled)") + " " +
                    skill.manifest.description.value_or("No description"));
  }
  lines.push_back("=== Total: " + std::to_string(registry.size()) +
                  " skills (Enabled: " + std::to_string(registry.size() - disabled) +
                  ", Disabled: " + std::to_string(disabled) + ") ===");
  return lines;
}

void log_loaded_skills(const SkillsRegistry& registry, std::span<const std::string> disabled_names) {
  // Checked first so that no summary is built when its lines would be dropped.
  if (!logging::log_enabled(logging::Level::Info)) return;
  try {
    for (const std::string& line : loaded_skills_summary(registry, disabled_names)) {
      logging::log(logging::Level::Info, kRegistryLogTarget, line);
    }
  } catch (...) {
    // A summary that cannot be built is not worth a failure of the caller.
  }
}

std::string python_command(std::string_view path_env) {
  std::size_t start = 0;
  for (;;) {
    // find gives npos for the last element, and min turns that into the end of the text. "/a::/b"
    // is tried as "/a", the current directory and "/b".
    const std::size_t end = std::min(path_env.find(':', start), path_env.size());
    const std::string_view dir = path_env.substr(start, end - start);
    // An empty PATH element is the current directory.
    const fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / "python";
    std::error_code ec;
    // Directories can pass the X_OK test too, hence the check for a regular file.
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return "python";
    // Tested after the candidate, so the last element is still tried. After a trailing colon,
    // start equals the size, which substr accepts as an empty element.
    if (end >= path_env.size()) return "python3";
    start = end + 1;
  }
}

std::string skill_mcp_server_name(const Skill& skill) { return "skill:" + skill.manifest.name; }

std::vector<std::pair<std::string, config::McpServerConfig>> skill_mcp_servers(
    const SkillsRegistry& registry) {
  std::vector<std::pair<std::string, config::McpServerConfig>> out;
  for (const auto& [name, skill] : registry.skills()) {
    // The registry's keys are the manifest names, so the server names are unique and follow the
    // same order.
    if (skill.manifest.mcp_server) out.emplace_back(skill_mcp_server_name(skill), *skill.manifest.mcp_server);
  }
  return out;
}

}  // namespace libdrov::skills
