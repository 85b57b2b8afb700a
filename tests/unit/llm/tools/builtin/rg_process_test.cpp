/*
 * Runs run_rg on small inputs in the current directory and checks what comes back: a failure value
 * when rg cannot be started, otherwise a run with its exit code and flags telling what ended it.
 * Output lines reach the caller one by one through a callback, whose return value says whether to
 * go on. The tests that need a real rg skip themselves when it is not installed.
 */
#include "llm/tools/builtin/rg_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "support/process_watch.h"
#include "support/search_tree.h"

namespace libdrov::llm::tools::builtin {
namespace {

namespace fs = std::filesystem;

TEST(RgProcessTest, StoppingKillsTheChildAndDeliversNoMoreLines) {
  if (!testing::rg_available()) GTEST_SKIP() << "rg is not installed";
  // With 2000 names to list, a single delivered line shows that the callback's false ended the
  // run, not that the output ran out.
  for (int i = 0; i < 2000; ++i)
    testing::write_file(fs::current_path() / "many" / std::to_string(i), "x", 1000);
  std::vector<std::string> lines;
  auto run =
      run_rg({"--files", "--", "many"}, fs::current_path(), kRgTimeLimit, {}, [&](std::string_view line) {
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
  // Exit code 1 means no match and 2 an error, such as the unclosed group "(" or a missing search
  // path; both still come back as a run. The first row also shows that a line arrives without its
  // CR LF.
  const std::vector<Row> rows = {
      {{"--no-filename", "--", "a", "one"}, 0, {"alpha", "beta"}},
      {{"--", "zzz", "one"}, 1, {}},
      {{"--", "(", "one"}, 2, {}},
      {{"--", "x", "missing-dir"}, 2, {}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> lines;
    auto run = run_rg(row.args, fs::current_path(), kRgTimeLimit, {}, [&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    });
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exit_code, row.exit_code) << row.args[1];
    EXPECT_EQ(lines, row.lines) << row.args[1];
  }
}

// rg blocked on a FIFO nobody writes runs until it is ended: by a stop request once it is
// running, or by its time limit. Either way no rg is left.
TEST(RgProcessTest, AStopOrTheTimeLimitEndsRgAndNothingIsLeft) {
  if (!testing::rg_available()) GTEST_SKIP() << "rg is not installed";
  struct Row {
    const char* name;
    bool cancel;
  };
  for (const Row row : {Row{"stop request", true}, Row{"time limit", false}}) {
    const std::string fifo = "blocked-" + libdrov::test::process_marker(row.cancel ? 1 : 2);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << row.name;
    std::stop_source stop;
    // A copied stop_source shares its state, so a request made through the watch reaches the token
    // given to run_rg. In the time limit row the watch gets a source without state, which leaves
    // only the 300 ms limit to end rg.
    libdrov::test::ProcessWatch watch(fifo, row.cancel ? stop : std::stop_source(std::nostopstate));
    auto run = run_rg({"--", "x", fifo}, fs::current_path(),
                      row.cancel ? kRgTimeLimit : std::chrono::milliseconds(300), stop.get_token(),
                      [](std::string_view) { return true; });
    ASSERT_TRUE(run.has_value()) << row.name;
    EXPECT_EQ(run->cancelled, row.cancel) << row.name;
    EXPECT_EQ(run->timed_out, !row.cancel) << row.name;
    EXPECT_EQ(run->exit_code, -1) << row.name;
    EXPECT_EQ(libdrov::test::survivors({fifo}), std::vector<std::string>{}) << row.name;
  }
}

TEST(RgProcessTest, MissingProgramIsAFailureValue) {
  testing::NoRgScope no_rg;
  auto run = run_rg({"--files"}, fs::current_path(), kRgTimeLimit, {}, [](std::string_view) { return true; });
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().message, "Failed to execute ripgrep");
}

TEST(RgProcessTest, AMissingWorkingDirectoryIsAFailureValue) {
  // Only the failure is checked, not its text, so the test needs no rg.
  auto run = run_rg({"--files"}, fs::current_path() / "nope", kRgTimeLimit, {},
                    [](std::string_view) { return true; });
  ASSERT_FALSE(run.has_value());
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
