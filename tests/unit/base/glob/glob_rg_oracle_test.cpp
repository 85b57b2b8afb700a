// The glob engine against ripgrep itself: for each pattern, the files of one tree that
// `rg --files --glob` lists must be the files the path filter keeps. One difference is chosen:
// "?" stands for one character here and for one byte in ripgrep, so "caf?.txt" matches "café.txt"
// only here (GlobTest covers it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/glob/glob.h"

namespace libdrov::base::glob {
namespace {

namespace fs = std::filesystem;

std::set<std::string> rg_listing(const fs::path& root, const std::string& pattern) {
  const std::string command =
      "cd '" + root.string() + "' && rg --no-config --files --glob='" + pattern + "' 2>/dev/null";
  std::set<std::string> out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    out.insert(text);
  }
  ::pclose(pipe);
  return out;
}

TEST(GlobRgOracleTest, PathFilterKeepsWhatRipgrepLists) {
  if (std::system("rg --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "rg is not installed";
  const fs::path root = fs::current_path() / "oracle";
  const std::vector<std::string> files = {
      "a.rs",       "b.txt",           "build.rs",        "builder/x.rs", "build/o.rs", "src/a.rs",
      "src/b/c.rs", "src/b/d.tsx",     "x/src/a.rs",      "bats",         "a.ts",       "b.tsx",
      "ab.c",       "a-b.c",           "[x].md",          "dir/sub/e.md", "dir/e.md",   "!.rs",
      "Ab.RS",      "caf\xC3\xA9.txt", "deep/a/b/c/d.rs", "a{b",          "n1.log",     "n22.log"};
  for (const std::string& f : files) {
    fs::create_directories((root / f).parent_path());
    std::ofstream(root / f) << "x";
  }
  const std::vector<std::string> patterns = {
      "*.rs",       "src/*.rs",    "src/**/*.rs", "**/*.rs",      "build/**",   "*.{ts,tsx}",
      "[!a].rs",    "!*.rs",       "src",         "*.t?t",        "a?b.c",      "[a-b]*",
      "\\[x\\].md", "dir/**/e.md", "**/b/*",      "deep/**",      "**",         "*",
      "/a.rs",      "?.rs",        "[!.]*.md",    "*.RS",         "n[0-9].log", "**/sub/**",
      "a**",        "{a,b}.*",     "!src/**",     "!{*.rs,*.md}", "*/e.md"};
  for (const std::string& pattern : patterns) {
    auto glob = PathGlob::compile(pattern);
    ASSERT_TRUE(glob.has_value()) << pattern;
    std::set<std::string> kept;
    for (const std::string& f : files) {
      // A file below a directory that a negated glob matches is never reached.
      bool reachable = true;
      for (std::size_t at = f.find('/'); at != std::string::npos; at = f.find('/', at + 1)) {
        reachable = reachable && glob->enters_dir(f.substr(0, at));
      }
      if (reachable && glob->keeps_file(f)) kept.insert(f);
    }
    EXPECT_EQ(kept, rg_listing(root, pattern)) << pattern;
  }
}

}  // namespace
}  // namespace libdrov::base::glob
