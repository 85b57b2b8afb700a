#include "llm/tools/builtin/search_walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <system_error>

#include "base/unicode.h"

namespace libdrov::llm::tools::builtin {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> kSkippedDirs = {"dev",  "sys",    "run",         "proc",
                                                          ".git", "target", "__pycache__", "node_modules"};

FileStamp from_stat(const struct stat& st) {
  FileStamp s;
  s.known = true;
  s.seconds = st.st_mtim.tv_sec;
  s.nanos = st.st_mtim.tv_nsec;
  s.size = static_cast<unsigned long long>(st.st_size);
  return s;
}

}  // namespace

bool skip_walk_entry(const fs::path& path, std::size_t depth, bool is_dir) {
  if (depth == 0) return false;
  const fs::path file_name = path.filename();
  const std::string name = file_name.empty() ? path.string() : file_name.string();
  if (!base::unicode::is_valid_utf8(name)) return false;
  if (!name.empty() && name.front() == '.') return true;
  if (!is_dir) return false;
  for (std::string_view skipped : kSkippedDirs) {
    if (name == skipped) return true;
  }
  return false;
}

void walk_search_tree(const fs::path& root, const std::function<WalkStep(const WalkEntry&)>& visit,
                      std::stop_token stop) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  const fs::recursive_directory_iterator end;
  while (it != end) {
    if (stop.stop_requested()) return;
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    const bool is_dir = entry.is_directory(type_ec) && !entry.is_symlink(type_ec);
    const std::size_t depth = static_cast<std::size_t>(it.depth()) + 1;
    bool skip_dir = false;
    if (skip_walk_entry(entry.path(), depth, is_dir)) {
      skip_dir = is_dir;
    } else {
      WalkEntry we{entry, depth, is_dir, relative_path_text(entry.path(), root)};
      const WalkStep step = visit(we);
      if (step == WalkStep::Stop) return;
      skip_dir = is_dir && step == WalkStep::SkipDir;
    }
    if (skip_dir) it.disable_recursion_pending();
    it.increment(ec);
    if (ec) {
      // An entry that cannot be read ends its own directory; the walk goes on in the parent.
      if (it == end || it.depth() == 0) return;
      it.pop(ec);
      if (ec) return;
    }
  }
}

std::string relative_path_text(const fs::path& path, const fs::path& root) {
  // The common case, a path that spells the root and then a separator, needs no path iteration.
  const std::string& whole = path.native();
  std::string_view base = root.native();
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  if (base.size() > 1 && whole.size() > base.size() + 1 && whole.starts_with(base) &&
      whole[base.size()] == '/' && whole.find("/./", base.size()) == std::string::npos &&
      whole.find("//", base.size()) == std::string::npos) {
    std::string_view rest = std::string_view(whole).substr(base.size() + 1);
    if (!rest.ends_with("/") && !rest.ends_with("/.") && rest != ".") {
      return base::unicode::is_valid_utf8(rest) ? std::string(rest) : base::unicode::from_utf8_lossy(rest);
    }
  }
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return path_text(path);
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return path_text(rest);
}

FileStamp stat_follow(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return from_stat(st);
}

std::optional<FileStamp> stat_regular_file_at(int dir_fd, const char* relative) {
  struct stat st {};
  if (::fstatat(dir_fd, relative, &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return from_stat(st);
}

FileStamp stat_own(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return from_stat(st);
}

}  // namespace libdrov::llm::tools::builtin
