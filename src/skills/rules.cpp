/*
 * Collects rule files into a map by id and turns one entry into a tagged block of prompt text.
 * load_rules supplies the real directories to load_rules_from, which calls scan_rule_dir once for
 * each rules directory. The entries go straight into the caller's map, so a listing cut short
 * keeps what it had already added. render_rule_instruction opens the file only when asked, so an
 * entry may name a file that has since gone.
 */
#include "skills/rules.h"

#include <system_error>

#include "base/app_dirs.h"
#include "base/fs/read_file.h"
#include "base/unicode.h"
#include "skills/instruction_file.h"

namespace libdrov::skills {

namespace fs = std::filesystem;

namespace {

struct StemAndExtension {
  // Both members view the string given to split_name, which must outlive them; "a.b.md" splits
  // into "a.b" and "md".
  std::string_view stem;
  std::optional<std::string_view> extension;
};

// The split at the last dot; a name whose only dot leads it (".md") has no extension.
StemAndExtension split_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

void scan_entries(RuleMap& map, const fs::path& dir, RuleSource source, std::string_view label) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path path = it->path();
    // A separate error code, so an entry whose status cannot be read is passed over without ending
    // the listing.
    std::error_code status_ec;
    if (!fs::is_regular_file(fs::status(path, status_ec)) || status_ec) continue;
    const std::string file_name = path.filename().string();
    const StemAndExtension parts = split_name(file_name);
    if (parts.extension != "md") continue;
    if (!base::unicode::is_valid_utf8(parts.stem) || parts.stem == "AGENTS") continue;
    RuleEntry entry;
    entry.id = std::string(label) + ":" + std::string(parts.stem);
    entry.name = std::string(parts.stem) + ".md";
    entry.path = path;
    entry.source = source;
    // The key is a copy because the entry, moved in the same call, must keep its own id.
    std::string id = entry.id;
    map.insert_or_assign(std::move(id), std::move(entry));
  }
}

}  // namespace

std::string_view rule_source_name(RuleSource source) {
  switch (source) {
    case RuleSource::ProjectAgents: return "project";
    case RuleSource::User: return "user";
    case RuleSource::ProjectRules: return "rules";
  }
  return "project";
}

void scan_rule_dir(RuleMap& map, const fs::path& dir, RuleSource source, std::string_view label) {
  if (!base::fs::metadata_readable(dir)) return;
  try {
    scan_entries(map, dir, source, label);
  } catch (...) {
    // A listing that throws leaves the rules found before it.
  }
}

RuleMap load_rules_from(const fs::path& home_drov, const fs::path& workspace) {
  RuleMap map;
  scan_rule_dir(map, home_drov / "rules", RuleSource::User, "user");
  // Entered without a look at the disk: a workspace with no AGENTS.md still has the entry, which
  // then renders as empty text. Scanned ids contain a colon, so none can replace it.
  RuleEntry agents{std::string(kAgentsRuleId), "AGENTS.md", workspace / "AGENTS.md",
                   RuleSource::ProjectAgents};
  map.insert_or_assign(std::string(kAgentsRuleId), std::move(agents));
  scan_rule_dir(map, workspace / ".drov" / "rules", RuleSource::ProjectRules, "project");
  return map;
}

RuleMap load_rules() {
  return load_rules_from(base::app_dir(base::AppDirKind::Home), base::current_dir_or_dot());
}

const RuleEntry* find_rule(const RuleMap& map, std::string_view id) {
  const auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

std::string render_rule_instruction(const RuleMap& map, std::optional<std::string_view> id) {
  // Only an absent id falls back to "agents"; an unknown one renders nothing.
  const RuleEntry* entry = find_rule(map, id.value_or(kAgentsRuleId));
  if (entry == nullptr) return {};
  const auto text = read_instruction_file(entry->path);
  if (!text) return {};
  return "\n\n<rule_instruction id=\"" + entry->id + "\" name=\"" + entry->name + "\">\n" +
         std::string(base::unicode::trim(*text)) + "\n</rule_instruction>";
}

}  // namespace libdrov::skills
