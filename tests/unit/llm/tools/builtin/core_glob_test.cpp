#include "llm/tools/builtin/core_glob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/runtime.h"
#include "support/search_tree.h"

namespace libdrov::llm::tools::builtin {
namespace {

using testing::build_search_tree;
using testing::run_tool;

std::vector<std::string> paths_of(const nlohmann::json& result) {
  std::vector<std::string> out;
  for (const auto& m : result["data"]["matches"]) out.push_back(m["path"].get<std::string>());
  return out;
}

struct GlobCase {
  const char* name;
  const char* pattern;
  std::uint64_t limit;
  std::vector<std::string> rg_paths;
  std::vector<std::string> walk_paths;
  std::uint64_t rg_total;
  std::uint64_t walk_total;
};

// rg honours .gitignore, .ignore and skips links; the walk reads no ignore files, skips the
// directories no search wants, and takes a link to a file as a candidate with its own time.
const std::vector<GlobCase>& glob_cases() {
  static const std::vector<GlobCase> cases = {
      {"names at every depth, newest first",
       "*.rs",
       100,
       {"target/t.rs", "src/main.rs", "src/lib.rs", "caf\xEF\xBF\xBD.rs", "a.rs"},
       {"src/gen/out.rs", "src/main.rs", "link.rs", "src/lib.rs", "caf\xEF\xBF\xBD.rs", "a.rs"},
       5,
       6},
      {"cut at the limit with an exact total",
       "*.rs",
       2,
       {"target/t.rs", "src/main.rs"},
       {"src/gen/out.rs", "src/main.rs"},
       5,
       6},
      {"limit 0 lists nothing but counts", "*.rs", 0, {}, {}, 5, 6},
      {"anchored glob", "src/*.rs", 100, {"src/main.rs", "src/lib.rs"}, {"src/main.rs", "src/lib.rs"}, 2, 2},
      // rg lets a glob that names a file override its ignore files.
      {"inside a directory only",
       "src/**",
       100,
       {"src/gen/out.rs", "src/main.rs", "src/lib.rs"},
       {"src/gen/out.rs", "src/main.rs", "src/lib.rs"},
       3,
       3},
      {"alternatives", "*.{txt,dat}", 100, {"bin.dat", "latin1.txt"}, {"bin.dat", "latin1.txt"}, 2, 2},
      {"negation", "!*.rs", 100, {"bin.dat", "latin1.txt"}, {"bin.dat", "logs/x.log", "latin1.txt"}, 2, 3},
  };
  return cases;
}

void check_case(const GlobCase& c, bool with_rg) {
  const std::string root = build_search_tree();
  CoreGlobTool tool("core_glob", "d", c.limit);
  const nlohmann::json r = run_tool(tool, {{"pattern", c.pattern}, {"path", root}});
  const auto& expected = with_rg ? c.rg_paths : c.walk_paths;
  const std::uint64_t total = with_rg ? c.rg_total : c.walk_total;
  ASSERT_EQ(r["success"], true) << c.name << r.dump();
  EXPECT_EQ(paths_of(r), expected) << c.name;
  EXPECT_EQ(r["data"]["total_count"], total) << c.name;
  EXPECT_EQ(r["data"]["truncated"], total > c.limit) << c.name;
  EXPECT_EQ(r["response_summary"], std::to_string(total) + " files") << c.name;
  std::string text;
  for (std::size_t i = 0; i < expected.size(); ++i) text += (i ? "\n" : "") + expected[i];
  EXPECT_EQ(r["stdout"], text) << c.name;
}

TEST(CoreGlobTest, WithRipgrep) {
  if (!testing::rg_available()) GTEST_SKIP() << "rg is not installed";
  for (const GlobCase& c : glob_cases()) check_case(c, true);
}

TEST(CoreGlobTest, WithoutRipgrep) {
  testing::NoRgScope no_rg;
  for (const GlobCase& c : glob_cases()) check_case(c, false);
}

TEST(CoreGlobTest, MatchRecordsCarryTimeAndSize) {
  testing::NoRgScope no_rg;
  const std::string root = build_search_tree();
  CoreGlobTool tool("core_glob", "d", 100);
  const nlohmann::json r = run_tool(tool, {{"pattern", "src/lib.rs"}, {"path", root}});
  EXPECT_EQ(r["data"]["matches"],
            nlohmann::json::parse(R"([{"modified":2000,"path":"src/lib.rs","size":14}])"));
  EXPECT_EQ(r["data"]["pattern"], "src/lib.rs");
  EXPECT_EQ(r["key_path"], (std::filesystem::current_path() / "tree").string() + " :: src/lib.rs");
}

TEST(CoreGlobTest, FailuresAreResults) {
  testing::NoRgScope no_rg;
  build_search_tree();
  CoreGlobTool tool("core_glob", "d", 100);
  struct Row {
    const char* name;
    std::string args;
    std::string message;
    nlohmann::json data;
  };
  const std::vector<Row> rows = {
      {"unreadable arguments",
       "{\"path\": 1}",
       "Failed to deserialize tool arguments",
       {{"arguments", "{\"path\": 1}"}}},
      {"outside the workspace", R"({"pattern":"*","path":"/etc"})",
       "Path '/etc' is outside the workspace '" + std::filesystem::current_path().string() + "'",
       nlohmann::json::object()},
      {"malformed glob", R"({"pattern":"a{b","path":"tree"})",
       "error parsing glob 'a{b': unclosed alternate group; missing '}'", nlohmann::json::object()},
  };
  for (const Row& row : rows) {
    auto out = tool.execute(row.args).serialize();
    ASSERT_TRUE(out.has_value());
    const nlohmann::json r = nlohmann::json::parse(*out);
    EXPECT_EQ(r["success"], false) << row.name;
    EXPECT_EQ(r["stderr"], row.message) << row.name;
    EXPECT_EQ(r["data"], row.data) << row.name;
    EXPECT_EQ(r["response_summary"].get<std::string>().back(), 's') << row.name;
  }
}

TEST(CoreGlobTest, MissingRootFindsNothing) {
  CoreGlobTool tool("core_glob", "d", 100);
  const nlohmann::json r = run_tool(tool, {{"pattern", "*"}, {"path", "missing"}});
  EXPECT_EQ(r["success"], true);
  EXPECT_EQ(r["response_summary"], "0 files");
  EXPECT_EQ(r["data"]["matches"], nlohmann::json::array());
}

// A stopped call is not waited for, so its search must end by itself, as core_grep's does.
TEST(CoreGlobTest, AStoppedCallSearchesNoFurther) {
  build_search_tree();
  CoreGlobTool tool("core_glob", "d", 100);
  for (const nlohmann::json& r :
       testing::run_with_and_without_rg(tool, {{"pattern", "*.rs"}, {"path", "tree"}}, true)) {
    EXPECT_EQ(r["stderr"], "Search cancelled") << r.dump();
  }
}

// The system cuts a program's argument at a NUL byte, so rg would list files for less of the
// pattern than was asked: a pattern holding one is matched as given, and no file name holds one.
TEST(CoreGlobTest, ANulInThePatternIsMatchedAsGiven) {
  testing::write_file(std::filesystem::current_path() / "nul/b.rs", "x\n", 1000);
  CoreGlobTool tool("core_glob", "d", 100);
  for (const nlohmann::json& r : testing::run_with_and_without_rg(
           tool, {{"pattern", std::string("*.rs\0.txt", 10)}, {"path", "nul"}})) {
    EXPECT_EQ(r["success"], true) << r.dump();
    EXPECT_EQ(paths_of(r), std::vector<std::string>{});
  }
}

// A tool call runs on the blocking pool and posts its stat batches there too. With every other
// thread of the pool busy, no thread is left for a batch: the call must still come to its answer.
TEST(CoreGlobTest, ACallOnTheLastFreeThreadOfThePoolStillEnds) {
  build_search_tree();
  CoreGlobTool tool("core_glob", "d", 100);
  auto& runtime = base::runtime::Runtime::shared();
  constexpr int kBusy = 511;  // the pool's threads, less the one the call takes
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  std::vector<base::runtime::Future<bool>> busy;
  for (int i = 0; i < kBusy; ++i) {
    busy.push_back(runtime.spawn_blocking([&started, released] {
      ++started;
      released.wait();
      return true;
    }));
  }
  while (started < kBusy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto call = runtime.spawn_blocking([&] {
    return run_tool(tool, {{"pattern", "**/*.rs"}, {"path", "tree"}});
  });
  // A bound on the wait, so that a call that never ends fails the test instead of hanging it.
  const bool ended = call.wait_for(std::chrono::seconds(60)) == base::runtime::WaitStatus::Ready;
  release.set_value();
  for (auto& b : busy) (void)b.join();
  ASSERT_TRUE(ended) << "the call waited for a batch that no thread could take";
  auto result = call.join();
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["success"], true) << result->dump();
  EXPECT_FALSE(paths_of(*result).empty()) << result->dump();
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
