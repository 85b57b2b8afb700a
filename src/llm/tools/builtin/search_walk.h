// The directory walk of the search tools' own searches: depth first in listing order, the root
// first, symbolic links never followed, unreadable entries skipped, and `skip_walk_entry` leaving
// out hidden names and the directories no search wants. Blocking; never throws.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "llm/tools/path_policy.h"

namespace libdrov::llm::tools::builtin {

// Below the root (depth > 0): a name that is valid UTF-8 and begins with "."; or a directory by
// its own type named "dev", "sys", "run", "proc", ".git", "target", "__pycache__" or
// "node_modules".
bool skip_walk_entry(const std::filesystem::path& path, std::size_t depth, bool is_dir);

struct WalkEntry {
  const std::filesystem::directory_entry& entry;
  std::size_t depth;     // 1 for the root's children
  bool is_dir;           // by the entry's own type
  std::string relative;  // below the root, lossy text
};

enum class WalkStep { Continue, SkipDir, Stop };

// The failure of a search whose call was stopped during its own walk.
inline constexpr std::string_view kSearchCancelled = "Search cancelled";

// Calls `visit` for every entry below `root` that the filter keeps (the root itself is not
// visited); SkipDir leaves a directory unentered, Stop ends the walk, and so does a request of
// `stop`, which is looked at before each entry.
void walk_search_tree(const std::filesystem::path& root,
                      const std::function<WalkStep(const WalkEntry&)>& visit, std::stop_token stop);

// A path below `root` as text without the root, component by component; the whole path as text
// when `root` is not a prefix of it, and "" for the root itself.
std::string relative_path_text(const std::filesystem::path& path, const std::filesystem::path& root);

// Modification time in nanoseconds since the epoch and size; both absent when unreadable.
struct FileStamp {
  bool known = false;
  long long seconds = 0;
  long long nanos = 0;
  unsigned long long size = 0;
};
FileStamp stat_follow(const std::filesystem::path& path);
FileStamp stat_own(const std::filesystem::path& path);
// The stamp of a regular file at a path relative to an open directory (links followed); none for
// anything else or an unreadable path.
std::optional<FileStamp> stat_regular_file_at(int dir_fd, const char* relative);

}  // namespace libdrov::llm::tools::builtin
