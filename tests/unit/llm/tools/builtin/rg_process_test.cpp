#include "llm/tools/builtin/rg_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/search_tree.h"

namespace libdrov::llm::tools::builtin {
namespace {

namespace fs = std::filesystem;

TEST(RgProcessTest, StoppingKillsTheChildAndDeliversNoMoreLines) {
  if (!testing::rg_available()) GTEST_SKIP() << "rg is not installed";
  for (int i = 0; i < 2000; ++i)
    testing::write_file(fs::current_path() / "many" / std::to_string(i), "x", 1000);
  std::vector<std::string> lines;
  auto run = run_rg({"--files", "--", "many"}, fs::current_path(), kRgTimeLimit, [&](std::string_view line) {
    lines.emplace_back(line);
    return false;
  });
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(run->stopped);
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(lines.size(), 1u);
}

TEST(RgProcessTest, ExitCodesAndLinesComeBack) {
  if (!testing::rg_available()) GTEST_SKIP() << "rg is not installed";
  testing::write_file(fs::current_path() / "one/a.txt", "alpha\r\nbeta\n", 1000);
  struct Row {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      {{"--no-filename", "--", "a", "one"}, 0, {"alpha", "beta"}},
      {{"--", "zzz", "one"}, 1, {}},
      {{"--", "(", "one"}, 2, {}},
      {{"--", "x", "missing-dir"}, 2, {}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> lines;
    auto run = run_rg(row.args, fs::current_path(), kRgTimeLimit, [&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    });
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exit_code, row.exit_code) << row.args[1];
    EXPECT_EQ(lines, row.lines) << row.args[1];
  }
}

TEST(RgProcessTest, MissingProgramIsAFailureValue) {
  testing::NoRgScope no_rg;
  auto run = run_rg({"--files"}, fs::current_path(), kRgTimeLimit, [](std::string_view) { return true; });
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().message, "Failed to execute ripgrep");
}

TEST(RgProcessTest, AMissingWorkingDirectoryIsAFailureValue) {
  auto run =
      run_rg({"--files"}, fs::current_path() / "nope", kRgTimeLimit, [](std::string_view) { return true; });
  ASSERT_FALSE(run.has_value());
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
