// Helpers for the file tool tests: files under the test's workspace (the current directory),
// running a tool on raw argument text, and checking a reported diff with `git apply`.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "llm/tools/tool.h"

namespace libdrov::llm::tools::builtin::testing {

namespace fs = std::filesystem;

inline void put_file(const fs::path& path, std::string_view text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::optional<std::string> file_text(const fs::path& path) {
  if (!fs::is_regular_file(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The ToolResult of one call as its JSON; a failed serialisation fails the test.
inline nlohmann::json run_tool(Tool& tool, std::string_view raw_args) {
  auto text = tool.execute(raw_args).serialize();
  EXPECT_TRUE(text.has_value()) << raw_args;
  if (!text) return nullptr;
  return nlohmann::json::parse(*text);
}

// A failed call's summary: the seconds it took with two decimals, "1.25 s"; never its message.
inline bool is_elapsed_summary(const nlohmann::json& summary) {
  return summary.is_string() &&
         std::regex_match(summary.get<std::string>(), std::regex(R"([0-9]+\.[0-9]{2} s)"));
}

inline std::string args(const nlohmann::json& value) { return value.dump(); }

// While it lives, this process writes no file past `bytes`: such a write fails with EFBIG, as a
// full disk fails one, instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : previous_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_handler_)(int);
};

// The names in `dir`, to tell that a failed write left no file of its own behind.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Applies `patch` with `git apply` (checked first) to a copy of `before` at `name` in a fresh
// directory outside the workspace; the text afterwards, or none when git refused the patch.
// `before` none means the file is absent.
inline std::optional<std::string> git_apply(const std::optional<std::string>& before, std::string_view name,
                                            std::string_view patch) {
  std::string pattern = (fs::temp_directory_path() / "git-apply-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  const fs::path dir = pattern;
  if (before) put_file(dir / name, *before);
  put_file(dir / "change.patch", patch);
  const std::string quoted = "'" + dir.string() + "'";
  const std::string command = "cd " + quoted + " && git apply --check change.patch >git.log 2>&1 && " +
                              "git apply change.patch >>git.log 2>&1";
  const int status = std::system(command.c_str());
  std::optional<std::string> after;
  if (status == 0) {
    after = file_text(dir / name);
  } else {
    ADD_FAILURE() << "git apply refused:\n" << file_text(dir / "git.log").value_or("") << "\n" << patch;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return after;
}

}  // namespace libdrov::llm::tools::builtin::testing
