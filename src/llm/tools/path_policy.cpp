/*
 * Turns path texts from tools into absolute paths under a policy, and records when files were last
 * read. Resolution first works on the text alone, applying "." and ".." against the root, and then
 * asks the file system whether symbolic links lead elsewhere. The unrestricted flag is kept per
 * thread, whereas the read tracker is one object for the process, whose callers must hold its
 * mutex. Its times come from file_modified_time() or the system clock, so they can be compared
 * with file times.
 */
#include "llm/tools/path_policy.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "base/unicode.h"

namespace libdrov::llm::tools {

namespace fs = std::filesystem;

namespace {

thread_local bool t_unrestricted = false;

// The root directory is a component of its own: "/home/u" gives 3. The empty part after a trailing
// slash is not counted.
std::size_t component_count(const fs::path& path) {
  std::size_t n = 0;
  for (const auto& part : path) {
    if (!part.empty()) ++n;
  }
  return n;
}

// The names below "/" of an absolute path, in order.
std::vector<std::string> names_of(const fs::path& absolute) {
  std::vector<std::string> out;
  for (const auto& part : absolute.relative_path()) {
    if (!part.empty()) out.push_back(part.string());
  }
  return out;
}

// An empty list gives "/".
fs::path from_names(const std::vector<std::string>& names) {
  std::string text = "/";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += '/';
    text += names[i];
  }
  return fs::path(text);
}

// Compares whole components, so "/ws2" is not inside "/ws", while "/ws" is inside itself. It does
// not look at the file system, so the callers pass canonical paths.
bool is_inside(const fs::path& candidate, const fs::path& root) {
  auto c = candidate.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (r->empty()) continue;
    if (c == candidate.end() || *c != *r) return false;
  }
  return true;
}

base::Error outside(std::string_view given, const fs::path& root) {
  return base::Error("Path '" + std::string(given) + "' is outside the workspace '" + path_text(root) + "'");
}

// A symbolic link may lead out of the workspace even when the lexical path stays inside: the real
// path of the deepest existing ancestor below the root, and of the target when it exists (or where
// a dangling link at the target points), must lie inside the real root.
bool stays_inside(const fs::path& resolved, const PathPolicy& policy) {
  std::error_code ec;
  fs::path real_root = fs::canonical(policy.root, ec);
  if (ec) return true;  // a root that does not exist holds nothing a link could lead out of
  // A path that cannot be resolved counts as outside.
  auto inside_real = [&](const fs::path& p) {
    std::error_code e;
    fs::path real = fs::canonical(p, e);
    return !e && is_inside(real, real_root);
  };

  // symlink_status does not follow the last component, so a dangling link is still seen as
  // existing here.
  const auto target = fs::symlink_status(resolved, ec);
  if (!ec && fs::exists(target)) {
    if (fs::is_symlink(target)) {
      std::error_code e;
      if (!fs::exists(fs::status(resolved, e))) {
        // Dangling: where it points is where a write would land.
        fs::path to = fs::read_symlink(resolved, e);
        if (e) return false;
        // A relative link target starts at the link's own directory: "/ws/a/l" pointing to
        // "../../etc/x" becomes "/etc/x" and is refused. weakly_canonical is needed because the
        // target does not exist; it resolves the existing front part and keeps the rest.
        if (to.is_relative()) to = resolved.parent_path() / to;
        fs::path real = fs::weakly_canonical(to.lexically_normal(), e);
        return !e && is_inside(real, real_root);
      }
    }
    return inside_real(resolved);
  }

  // From the parent up, one buffer cut back at its last "/" each step, so the walk is linear.
  std::string ancestor = resolved.parent_path().native();
  // With root "/ws" (depth 2) and "/ws/a/b/c" missing, this tries "/ws/a/b", then "/ws/a", and
  // stops before the root itself. If neither is found, there is no link below the root to follow.
  // lstat also finds a dangling link among the ancestors, which inside_real() then refuses.
  for (std::size_t depth = component_count(ancestor); depth > policy.root_depth; --depth) {
    struct stat st {};
    if (::lstat(ancestor.c_str(), &st) == 0) return inside_real(ancestor);
    const std::size_t slash = ancestor.rfind('/');
    // Keeps the leading "/" when the last slash is the first character, so the text never becomes
    // empty.
    ancestor.resize(slash == 0 ? 1 : slash);
  }
  return true;
}

std::string too_long_text(std::size_t bytes) {
  return "Path too long (" + std::to_string(bytes) + " bytes; the limit is " + std::to_string(kMaxPathBytes) +
         ")";
}

}  // namespace

base::Result<PathPolicy> workspace_root(bool unrestricted) {
  std::error_code ec;
  // This branch does not fail: without a usable current directory, `base` stays "/".
  if (unrestricted) {
    PathPolicy policy{fs::path("/"), 1, fs::path("/"), true};
    fs::path cwd = fs::current_path(ec);
    if (!ec) {
      fs::path real = fs::canonical(cwd, ec);
      if (!ec) policy.base = real;
    }
    return policy;
  }
  fs::path cwd = fs::current_path(ec);
  if (ec) return base::fail(ec.message());
  fs::path real = fs::canonical(cwd, ec);
  if (ec) return base::fail("Failed to determine workspace root", base::Error(ec.message()));
  // The depth is the floor below which resolve_workspace_path() lets no ".." cut.
  const std::size_t depth = component_count(real);
  return PathPolicy{real, depth, real, false};
}

base::Result<void> check_path_text(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return base::fail("Invalid path: it contains a NUL byte");
  if (path.size() > kMaxPathBytes) return base::fail(too_long_text(path.size()));
  return {};
}

base::Result<fs::path> resolve_workspace_path(const PathPolicy& policy, std::string_view path) {
  if (auto checked = check_path_text(path); !checked) return std::unexpected(std::move(checked.error()));
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Splits at "/" and drops empty and "." parts: "a//./b" gives "a" and "b". The bound is
  // inclusive so that the last part is handled too; after it `start` is one past the size and the
  // loop ends. The parts are views into `path`.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }

  const std::vector<std::string> root_names = names_of(policy.root);
  std::vector<std::string> names;
  std::size_t first = 0;
  if (absolute) {
    // Compared before any ".." is applied, so /ws/../etc counts as under /ws.
    if (parts.size() < root_names.size()) return std::unexpected(outside(path, policy.root));
    for (std::size_t i = 0; i < root_names.size(); ++i) {
      if (parts[i] != root_names[i]) return std::unexpected(outside(path, policy.root));
    }
    // The root's names are taken as already consumed. For root "/ws", "/ws/../etc" starts with
    // names = [ws] and first = 1; the ".." is ignored at the root, and the result is "/ws/etc".
    names = root_names;
    first = root_names.size();
  } else {
    names = names_of(policy.base.empty() ? policy.root : policy.base);
  }
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (parts[i] == "..") {
      // The added 1 stands for "/", which root_depth counts and `names` does not hold. As
      // root_depth is at least 1, pop_back() is not reached with an empty list.
      if (names.size() + 1 > policy.root_depth) names.pop_back();
    } else {
      names.emplace_back(parts[i]);
    }
  }
  fs::path resolved = from_names(names);
  // Checked again because a short relative path grows by the length of the base.
  if (resolved.native().size() > kMaxPathBytes) return base::fail(too_long_text(resolved.native().size()));
  if (!policy.unrestricted && !stays_inside(resolved, policy))
    return std::unexpected(outside(path, policy.root));
  return resolved;
}

// Unlike stays_inside(), this answers false when the root cannot be resolved. The path must exist,
// since canonical() fails otherwise.
bool real_path_inside(const PathPolicy& policy, const fs::path& path) {
  if (policy.unrestricted) return true;
  std::error_code ec;
  const fs::path real_root = fs::canonical(policy.root, ec);
  if (ec) return false;
  const fs::path real = fs::canonical(path, ec);
  return !ec && is_inside(real, real_root);
}

base::Result<fs::path> resolve_tool_path(std::string_view path, bool unrestricted) {
  // Checked before the workspace is determined, so that a malformed text is reported as such even
  // when the current directory cannot be read.
  if (auto checked = check_path_text(path); !checked) return std::unexpected(std::move(checked.error()));
  auto policy = workspace_root(unrestricted);
  if (!policy) return std::unexpected(std::move(policy.error()));
  return resolve_workspace_path(*policy, path);
}

bool workspace_unrestricted() { return t_unrestricted; }

// The old value is saved before it is overwritten, which lets scopes nest. A scope must end on the
// thread that created it, because the flag is thread-local.
WorkspaceUnrestrictedScope::WorkspaceUnrestrictedScope(bool unrestricted) : previous_(t_unrestricted) {
  t_unrestricted = unrestricted;
}

WorkspaceUnrestrictedScope::~WorkspaceUnrestrictedScope() { t_unrestricted = previous_; }

std::string path_text(const fs::path& path) { return base::unicode::from_utf8_lossy(path.native()); }

base::Result<WallTime> file_modified_time(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Saved at once: building the message below may change errno.
    const int err = errno;
    return base::fail("Failed to get file metadata: " + path_text(path),
                      base::Error(std::error_code(err, std::generic_category()).message()));
  }
  if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec > 999'999'999) {
    return base::fail("Failed to get modification time: " + path_text(path),
                      base::Error("modification time out of range"));
  }
  return WallTime(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

namespace {

// A file reached through a link and by its real path shares one key. The file must exist for that.
std::optional<std::string> tracker_key(std::string_view path) {
  std::error_code ec;
  fs::path real = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return std::nullopt;
  return path_text(real);
}

}  // namespace

void record_read(ReadTracker& tracker, std::string_view path) {
  // The two lookups below have no such fallback: for a path that cannot be resolved they find
  // nothing, whatever was stored here.
  const std::string key = tracker_key(path).value_or(std::string(path));
  // The system's own clock, not the call's: these times are compared with the file system's.
  WallTime stamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // A file dated later than now (a skewed clock, an unpacked archive) would otherwise count as
  // changed since every view of it, and could never be edited.
  if (const auto modified = file_modified_time(fs::path(std::string(path))); modified && *modified > stamp)
    stamp = *modified;
  // A later view replaces the earlier time. With the clock at 10:00 and a file dated 10:05, 10:05
  // is stored, so the file does not look newer than its view.
  tracker.times.insert_or_assign(key, stamp);
}

bool was_read(const ReadTracker& tracker, std::string_view path) {
  auto key = tracker_key(path);
  return key && tracker.times.contains(*key);
}

// Empty both for a file never recorded and for a path that cannot be resolved.
std::optional<WallTime> read_time(const ReadTracker& tracker, std::string_view path) {
  auto key = tracker_key(path);
  if (!key) return std::nullopt;
  auto it = tracker.times.find(*key);
  if (it == tracker.times.end()) return std::nullopt;
  return it->second;
}

// Created on the first call, which C++ guarantees to happen once even with several threads. The
// reference is handed out unlocked; the caller takes the mutex.
SharedReadTracker& read_tracker() {
  static SharedReadTracker tracker;
  return tracker;
}

}  // namespace libdrov::llm::tools
