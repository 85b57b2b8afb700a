// Small file trees for the skills and rules tests: a fresh directory per test under the test
// process's temporary directory, and files written into it by relative path.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace libdrov::skills::testing {

// An empty directory named `name` under the temporary directory (emptied when it exists).
inline std::filesystem::path fresh_dir(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("skills-" + name);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
  return dir;
}

// Writes each {relative path, content} under `root`, creating the directories on the way.
inline void write_tree(const std::filesystem::path& root,
                       const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [relative, content] : files) {
    const std::filesystem::path path = root / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
}

}  // namespace libdrov::skills::testing
