/*
 * Turns a directory argument into tree text plus a result record. The run method parses the
 * arguments, settles the target through the workspace policy, compiles the ignore patterns and
 * hands them to a Renderer, which walks depth first and calls read_entries for each directory it
 * enters. One counter spans the whole recursion, so the limit applies to the tree and not to each
 * directory. The root is printed, counted and put on the cycle stack before render_children
 * starts, because the recursion handles children alone. Failures return early with the same key
 * path a success would carry.
 */
#include "llm/tools/builtin/core_ls.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "base/glob/glob.h"
#include "llm/tools/builtin/core_tool_base.h"
#include "llm/tools/builtin/tool_failure.h"
#include "llm/tools/path_policy.h"

namespace libdrov::llm::tools::builtin {

namespace fs = std::filesystem;

namespace {

// One compiled ignore pattern; a pattern that is not a valid glob hides only its own exact name.
struct IgnoreRule {
  std::string text;
  std::optional<base::glob::Glob> whole;
  std::optional<base::glob::Glob> dir_head;  // "X" of "X/**"

  explicit IgnoreRule(std::string_view pattern) : text(pattern) {
    if (auto g = base::glob::Glob::compile(pattern)) whole = std::move(*g);
    if (pattern.size() > 3 && pattern.ends_with("/**")) {
      if (auto g = base::glob::Glob::compile(pattern.substr(0, pattern.size() - 3))) dir_head = std::move(*g);
    }
  }

  bool hides(std::string_view name, bool is_dir) const {
    // Without a compiled glob the comparison is literal, and dir_head is not consulted.
    if (!whole) return name == text;
    if (whole->matches(name)) return true;
    return is_dir && dir_head && dir_head->matches(name);
  }
};

struct Entry {
  std::string name;  // lossy text
  std::string raw;   // the file name's bytes, the sort key
  fs::path path;
  bool is_dir = false;
  bool is_link = false;
};

struct DirId {
  dev_t dev;
  ino_t ino;
  friend bool operator==(const DirId&, const DirId&) = default;
};

// stat follows links, so a link and its target give the same id; that is how a cycle is recognised
// although its path text keeps growing.
std::optional<DirId> dir_id(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return DirId{st.st_dev, st.st_ino};
}

// The visible entries of a directory in listing order: directories first, then by file-name bytes.
std::vector<Entry> read_entries(const fs::path& dir, const std::vector<IgnoreRule>& rules) {
  std::vector<Entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // An unreadable directory gives no entries, so it appears as its own line with nothing below it.
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    Entry e;
    e.raw = p.filename().string();
    // Dot names are dropped before the type lookups and the rules, so no pattern can bring them
    // back.
    if (!e.raw.empty() && e.raw.front() == '.') continue;
    e.name = path_text(p.filename());
    std::error_code type_ec;
    e.is_dir = fs::is_directory(p, type_ec);  // follows links; a dangling link is a file
    e.is_link = it->is_symlink(type_ec);
    bool hidden = false;
    for (const IgnoreRule& rule : rules) {
      if (rule.hides(e.name, e.is_dir)) {
        hidden = true;
        break;
      }
    }
    if (hidden) continue;
    e.path = p;
    out.push_back(std::move(e));
  }
  // Names compare as raw bytes, independent of locale: a file "Z" comes before a file "a".
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.raw < b.raw;
  });
  return out;
}

// Keeps references to the rules and the policy, so both must outlive it. on_path is a stack of the
// directories from the root down to the one being listed; out and count grow together, one line
// for each counted item.
struct Renderer {
  const std::vector<IgnoreRule>& rules;
  const PathPolicy& policy;
  std::uint64_t limit;
  std::string out;
  std::uint64_t count = 0;
  std::vector<DirId> on_path;

  // The children of `dir` below `prefix`; true when the listing was cut at the limit.
  bool render_children(const fs::path& dir, const std::string& prefix) {
    const std::vector<Entry> entries = read_entries(dir, rules);
    // Tested before the limit, so an empty directory that takes the last free place does not mark
    // the listing as cut.
    if (entries.empty()) return false;
    if (count >= limit) return true;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      const bool last = i + 1 == entries.size();
      // Reached only when another entry is still waiting. With a limit of 3, a root holding files
      // a and b counts ".", a and b and ends uncut; a third file c would return true here.
      if (count >= limit) return true;
      out += prefix;
      out += last ? "└── " : "├── ";
      out += e.name;
      if (e.is_dir) out += '/';
      out += '\n';
      ++count;
      if (!e.is_dir) continue;
      // A link that leads out of the workspace is shown but not followed: what lies behind it is
      // as far out of reach as a path that names it directly.
      if (e.is_link && !real_path_inside(policy, e.path)) continue;
      const std::optional<DirId> id = dir_id(e.path);
      // A directory already on the path is a link cycle: shown once, never entered again.
      if (!id || std::find(on_path.begin(), on_path.end(), *id) != on_path.end()) continue;
      // Pushed for the descent and popped after it, so two sibling links to one directory are both
      // expanded, while a link back to an ancestor is not.
      on_path.push_back(*id);
      // Below a last child the column stays blank; below any other the bar runs on to the next
      // sibling.
      const bool cut = render_children(e.path, prefix + (last ? "    " : "│   "));
      on_path.pop_back();
      if (cut) return true;
    }
    return false;
  }
};

nlohmann::json ls_schema() {
  nlohmann::json props = nlohmann::json::object();
  props["path"] = {
      {"type", "string"},
      {"description", "The directory path to list. Defaults to current directory if not specified."}};
  props["ignore"] = {{"type", "array"},
                     {"items", {{"type", "string"}}},
                     {"description",
                      "Array of glob patterns to ignore (e.g., [\"*.log\", \"tmp/**\"]). These patterns are "
                      "added to the default ignore list."}};
  return {{"type", "object"}, {"properties", std::move(props)}, {"required", nlohmann::json::array()}};
}

}  // namespace

bool ls_ignore_matches(std::string_view pattern, std::string_view name, bool is_dir) {
  return IgnoreRule(pattern).hides(name, is_dir);
}

CoreLsTool::CoreLsTool(std::string name, std::string description, std::vector<std::string> default_ignore,
                       std::uint64_t max_ls_files)
    : name_(std::move(name)),
      description_(std::move(description)),
      default_ignore_(std::move(default_ignore)),
      max_ls_files_(max_ls_files) {}

nlohmann::json CoreLsTool::definition() const { return tool_definition(name_, description_, ls_schema()); }

// A call without a path is keyed by the resolved "."; arguments the parser refuses still get a
// key, drawn from their raw text and this tool's parameter names.
std::string CoreLsTool::key_path(std::string_view raw_args, bool unrestricted) const {
  auto args = parse_ls_args(raw_args);
  if (!args) {
    const nlohmann::json def = definition();
    return key_path_from_raw_args(name_, raw_args, &def, unrestricted);
  }
  const std::optional<std::string>& path = args->request.path;
  return resolve_key_path(path ? std::string_view(*path) : std::string_view("."), unrestricted);
}

ToolResult CoreLsTool::run(const ToolCall& call) {
  const bool unrestricted = call.unrestricted;
  const std::string key = key_path(call.raw_args, unrestricted);
  auto failure = [&](std::string_view message, nlohmann::json data) {
    return timed_failure(name_, kind(), operation(), message, std::move(data), key, call.elapsed());
  };

  auto args = parse_ls_args(call.raw_args);
  if (!args) return failure(args.error().message, args_failure_data(call.raw_args));
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return failure("Failed to get current directory", nlohmann::json::object());
  auto policy = workspace_root(unrestricted);
  if (!policy) return failure(policy.error().message, nlohmann::json::object());

  fs::path target = cwd;
  const std::optional<std::string>& path = args->request.path;
  // A missing or empty path leaves the target at the current directory.
  if (path && !path->empty()) {
    if (auto checked = check_path_text(*path); !checked)
      return failure(checked.error().message, nlohmann::json::object());
    auto resolved = resolve_workspace_path(*policy, *path);
    if (!resolved) return failure("Path is outside workspace: " + *path, nlohmann::json::object());
    target = std::move(*resolved);
  }
  const fs::file_status status = fs::status(target, ec);
  // A failed status lookup gets the same message as a missing path.
  if (ec || !fs::exists(status)) {
    return failure("Path does not exist: " + path_text(target), nlohmann::json::object());
  }
  if (!fs::is_directory(status)) {
    return failure("Path is not a directory: " + path_text(target), nlohmann::json::object());
  }

  // Request patterns are added after the defaults, so a call can hide more names but not uncover a
  // default one. The target itself is not tested against the rules, only what lies below it.
  std::vector<IgnoreRule> rules;
  for (const std::string& p : default_ignore_) rules.emplace_back(p);
  if (args->request.ignore) {
    for (const std::string& p : *args->request.ignore) rules.emplace_back(p);
  }

  Renderer r{rules, *policy, max_ls_files_, {}, 0, {}};
  bool truncated = true;
  // With a limit of 0 not even the root line fits, and the output is the truncation marker alone.
  if (r.count < r.limit) {
    r.out += ".\n";
    ++r.count;
    if (auto id = dir_id(target)) r.on_path.push_back(*id);
    truncated = r.render_children(target, "");
  }
  if (truncated) r.out += "\n... (truncated at " + std::to_string(max_ls_files_) + " items)\n";

  // The count takes in the root line and directories: a root with one empty directory and two
  // files gives "4 files".
  const std::string summary = std::to_string(r.count) + " files";
  nlohmann::json data = nlohmann::json::object();
  data["content"] = r.out;
  data["metadata"] = {{"count", r.count}, {"truncated", truncated}};
  data["response_summary"] = summary;
  return success_result(name_, kind(), operation(), key, r.out, summary, std::move(data));
}

}  // namespace libdrov::llm::tools::builtin
