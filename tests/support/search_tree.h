// A tree for the search tools built in the test's workspace: nested ignore files, hidden files, a
// binary file, a file of invalid UTF-8, symbolic links (one a cycle), a name that is not UTF-8
// and modification times one second apart, so newest-first orders are known. Also a scope that
// takes `rg` out of PATH.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/tools/call_stop.h"
#include "llm/tools/tool.h"

namespace libdrov::llm::tools::builtin::testing {

inline void write_file(const std::filesystem::path& path, const std::string& content, long mtime) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Builds "tree" under the current directory and returns its path relative to it.
inline std::string build_search_tree() {
  namespace fs = std::filesystem;
  const fs::path root = fs::current_path() / "tree";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / ".git");  // makes rg honour .gitignore
  write_file(root / ".gitignore", "*.log\n", 100);
  write_file(root / "a.rs", "fn a() {}\nlet needle = 1;\n", 1000);
  write_file(root / "src/main.rs", "needle one\nmiddle\nneedle two\nend\n", 3000);
  write_file(root / "src/lib.rs", "no match here\n", 2000);
  write_file(root / "src/.ignore", "gen/\n", 100);
  write_file(root / "src/gen/out.rs", "needle generated\n", 5000);
  write_file(root / "logs/x.log", "needle logged\n", 6000);
  write_file(root / "target/t.rs", "needle built\n", 7000);
  write_file(root / ".hidden.rs", "needle hidden\n", 8000);
  write_file(root / "bin.dat", std::string("needle\0binary\n", 14), 9000);
  write_file(root / "latin1.txt", "caf\xe9 needle\n", 4000);
  write_file(root / "caf\xff.rs", "x\n", 1500);
  fs::create_symlink("src/main.rs", root / "link.rs", ec);
  struct timespec link_times[2] = {{2500, 0}, {2500, 0}};
  ::utimensat(AT_FDCWD, (root / "link.rs").c_str(), link_times, AT_SYMLINK_NOFOLLOW);
  fs::create_directory_symlink(".", root / "loop", ec);
  return "tree";
}

// PATH without rg for the scope's lifetime.
class NoRgScope {
 public:
  NoRgScope() {
    if (const char* p = std::getenv("PATH")) saved_ = p;
    ::setenv("PATH", "/nonexistent-for-search-tests", 1);
  }
  ~NoRgScope() {
    if (saved_) ::setenv("PATH", saved_->c_str(), 1);
  }
  NoRgScope(const NoRgScope&) = delete;
  NoRgScope& operator=(const NoRgScope&) = delete;

 private:
  std::optional<std::string> saved_;
};

inline bool rg_available() { return std::system("rg --version >/dev/null 2>&1") == 0; }

inline nlohmann::json run_tool(Tool& tool, const nlohmann::json& args) {
  auto out = tool.execute(args.dump()).serialize();
  if (!out) return {{"execute_failed", out.error().message}};
  return nlohmann::json::parse(*out);
}

// One call of `tool` with rg on PATH and one without, in that order; with `stopped`, each call's
// stop is requested before it begins, as for a call cancelled or past its time limit.
inline std::vector<nlohmann::json> run_with_and_without_rg(Tool& tool, const nlohmann::json& args,
                                                           bool stopped = false) {
  std::stop_source stop;
  if (stopped) stop.request_stop();
  const ToolCallStopScope scope(stop.get_token());
  std::vector<nlohmann::json> out;
  out.push_back(run_tool(tool, args));
  const NoRgScope no_rg;
  out.push_back(run_tool(tool, args));
  return out;
}

}  // namespace libdrov::llm::tools::builtin::testing
