#include "llm/tools/builtin/core_grep.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "logging/log_dir.h"
#include "logging/logging.h"
#include "support/search_tree.h"

namespace libdrov::llm::tools::builtin {
namespace {

using testing::build_search_tree;
using testing::run_tool;

// "path:line_number" of each match in order.
std::vector<std::string> hits(const nlohmann::json& result) {
  std::vector<std::string> out;
  for (const auto& m : result["data"]["matches"]) {
    out.push_back(m["path"].get<std::string>() + ":" + std::to_string(m["line_number"].get<std::uint64_t>()));
  }
  return out;
}

struct GrepCase {
  const char* name;
  nlohmann::json args;
  std::vector<std::string> rg_hits;
  std::vector<std::string> native_hits;
};

// rg honours ignore files and searches text that is not UTF-8; the own search reads no ignore
// files, skips target/, and skips files that are binary or not UTF-8. Neither reads hidden files,
// links or binary files.
const std::vector<GrepCase>& grep_cases() {
  static const std::vector<GrepCase> cases = {
      {"files newest first, lines in order",
       {{"pattern", "needle"}, {"path", "tree"}},
       {"target/t.rs:1", "latin1.txt:1", "src/main.rs:1", "src/main.rs:3", "a.rs:2"},
       {"logs/x.log:1", "src/gen/out.rs:1", "src/main.rs:1", "src/main.rs:3", "a.rs:2"}},
      {"include glob in ripgrep's dialect",
       {{"pattern", "needle"}, {"path", "tree"}, {"include", "src/*.rs"}},
       {"src/main.rs:1", "src/main.rs:3"},
       {"src/main.rs:1", "src/main.rs:3"}},
      {"alternatives take only their endings",
       {{"pattern", "needle"}, {"path", "tree"}, {"include", "*.{log,txt}"}},
       // rg lets a glob that names a file override its ignore files.
       {"logs/x.log:1", "latin1.txt:1"},
       {"logs/x.log:1"}},
      {"a pattern that begins with a dash", {{"pattern", "-x"}, {"path", "tree"}}, {}, {}},
      {"literal text", {{"pattern", "needle.one"}, {"path", "tree"}, {"literal_text", "yes"}}, {}, {}},
      {"regular expression",
       {{"pattern", "needle.one"}, {"path", "tree"}},
       {"src/main.rs:1"},
       {"src/main.rs:1"}},
  };
  return cases;
}

void check_case(const GrepCase& c, bool with_rg) {
  build_search_tree();
  CoreGrepTool tool("core_grep", "d", 100);
  const nlohmann::json r = run_tool(tool, c.args);
  const auto& expected = with_rg ? c.rg_hits : c.native_hits;
  ASSERT_EQ(r["success"], true) << c.name << r.dump();
  EXPECT_EQ(hits(r), expected) << c.name;
  EXPECT_EQ(r["data"]["total_count"], expected.size()) << c.name;
  EXPECT_EQ(r["data"]["truncated"], false) << c.name;
  EXPECT_EQ(r["response_summary"], std::to_string(expected.size()) + " matches") << c.name;
}

TEST(CoreGrepTest, WithRipgrep) {
  if (!testing::rg_available()) GTEST_SKIP() << "rg is not installed";
  for (const GrepCase& c : grep_cases()) check_case(c, true);
}

TEST(CoreGrepTest, WithoutRipgrep) {
  testing::NoRgScope no_rg;
  for (const GrepCase& c : grep_cases()) check_case(c, false);
}

// The same context windows from either search: context lines stay with their match and are
// never taken for matches, and a window ends at the file's last line.
void check_context() {
  build_search_tree();
  CoreGrepTool tool("core_grep", "d", 100);
  const nlohmann::json r = run_tool(
      tool,
      {{"pattern", "needle"}, {"path", "tree/src/main.rs"}, {"context_before", 1}, {"context_after", 5}});
  const nlohmann::json expected = nlohmann::json::parse(R"([
    {"end_row_num":4,"line":"1:needle one\n2-middle\n3-needle two\n4-end","line_number":1,"path":"","start_row_num":1},
    {"end_row_num":4,"line":"2-middle\n3:needle two\n4-end","line_number":3,"path":"","start_row_num":2}])");
  EXPECT_EQ(r["data"]["matches"], expected) << r.dump();
  EXPECT_EQ(r["stdout"], ":1:1:needle one\n2-middle\n3-needle two\n4-end\n:3:2-middle\n3:needle two\n4-end");
}

TEST(CoreGrepTest, ContextWithRipgrep) {
  if (!testing::rg_available()) GTEST_SKIP() << "rg is not installed";
  check_context();
}

TEST(CoreGrepTest, ContextWithoutRipgrep) {
  testing::NoRgScope no_rg;
  check_context();
}

// Sixty matches in one file: the limit cuts the list and says so, the listing shows fifty.
void check_limits() {
  std::string many;
  for (int i = 0; i < 60; ++i) many += "hit\n";
  testing::write_file(std::filesystem::current_path() / "many/m.txt", many, 1000);
  struct Row {
    std::uint64_t limit;
    std::size_t reported;
    bool truncated;
  };
  for (const Row row :
       {Row{100, 60, false}, Row{60, 60, false}, Row{59, 59, true}, Row{3, 3, true}, Row{0, 0, true}}) {
    CoreGrepTool tool("core_grep", "d", row.limit);
    const nlohmann::json r = run_tool(tool, {{"pattern", "hit"}, {"path", "many"}});
    EXPECT_EQ(r["data"]["matches"].size(), row.reported) << row.limit;
    EXPECT_EQ(r["data"]["total_count"], row.reported) << row.limit;
    EXPECT_EQ(r["data"]["truncated"], row.truncated) << row.limit;
    const std::string out = r["stdout"];
    const std::size_t lines = row.reported == 0 ? 0 : std::count(out.begin(), out.end(), '\n') + 1;
    EXPECT_EQ(lines, std::min<std::size_t>(row.reported, 50) + (row.reported > 50 ? 1 : 0)) << row.limit;
    EXPECT_EQ(out.ends_with("\n..."), row.reported > 50) << row.limit;
  }
}

TEST(CoreGrepTest, LimitsWithRipgrep) {
  if (!testing::rg_available()) GTEST_SKIP() << "rg is not installed";
  check_limits();
}

TEST(CoreGrepTest, LimitsWithoutRipgrep) {
  testing::NoRgScope no_rg;
  check_limits();
}

TEST(CoreGrepTest, FailuresAreResults) {
  testing::NoRgScope no_rg;
  build_search_tree();
  CoreGrepTool tool("core_grep", "d", 100);
  struct Row {
    const char* name;
    std::string args;
    std::string message;
    nlohmann::json data;
  };
  const std::vector<Row> rows = {
      {"unreadable arguments", "{\"pattern\": [}", "", {{"arguments", "{\"pattern\": [}"}}},
      {"bad regular expression", R"({"pattern":"(","path":"tree"})", "Failed to compile regex pattern",
       nlohmann::json::object()},
      {"outside the workspace", R"({"pattern":"x","path":"/etc"})",
       "Path '/etc' is outside the workspace '" + std::filesystem::current_path().string() + "'",
       nlohmann::json::object()},
  };
  for (const Row& row : rows) {
    auto out = tool.execute(row.args).serialize();
    ASSERT_TRUE(out.has_value());
    const nlohmann::json r = nlohmann::json::parse(*out);
    EXPECT_EQ(r["success"], false) << row.name;
    if (!row.message.empty()) {
      EXPECT_EQ(r["stderr"], row.message) << row.name;
    }
    EXPECT_EQ(r["data"], row.data) << row.name;
  }
}

// A call whose stop is requested (cancelled, or past its time limit) is not waited for, so its
// search must end by itself: neither rg nor the own walk goes on, and the result says so.
TEST(CoreGrepTest, AStoppedCallSearchesNoFurther) {
  build_search_tree();
  CoreGrepTool tool("core_grep", "d", 100);
  for (const nlohmann::json& r :
       testing::run_with_and_without_rg(tool, {{"pattern", "needle"}, {"path", "tree"}}, true)) {
    EXPECT_EQ(r["success"], false) << r.dump();
    EXPECT_EQ(r["stderr"], "Search cancelled");
    EXPECT_EQ(r["data"], nlohmann::json::object());
  }
}

// The system cuts a program's argument at a NUL byte, so rg would search for less than was asked:
// a pattern or glob holding one is searched for as given, and no line without it is a match.
TEST(CoreGrepTest, ANulInThePatternOrGlobIsSearchedForAsGiven) {
  testing::write_file(std::filesystem::current_path() / "nul/a.txt", "foo only\n", 1000);
  CoreGrepTool tool("core_grep", "d", 100);
  const std::vector<nlohmann::json> rows = {
      {{"pattern", std::string("foo\0bar", 7)}, {"path", "nul"}},
      {{"pattern", "foo"}, {"path", "nul"}, {"include", std::string("*.rs\0.txt", 10)}},
  };
  for (const nlohmann::json& args : rows) {
    for (const nlohmann::json& r : testing::run_with_and_without_rg(tool, args)) {
      EXPECT_EQ(r["success"], true) << args.dump() << r.dump();
      EXPECT_EQ(hits(r), std::vector<std::string>{}) << args.dump();
    }
  }
}

// Each test process has its own HOME and so its own log.
TEST(CoreGrepTest, TheLogShowsAKeyInThePatternMasked) {
  ::setenv("DROVANE_LOG_LEVEL", "info", 1);
  logging::init_logging();
  const auto dir = logging::resolve_log_dir();
  ASSERT_TRUE(dir);
  testing::NoRgScope no_rg;
  build_search_tree();
  std::string key;
  for (int i = 0; i < 12; ++i) key += "S3cr3t" + std::to_string(i);
  CoreGrepTool tool("core_grep", "d", 100);
  const nlohmann::json r =
      run_tool(tool, {{"pattern", "sk-proj-" + key}, {"path", "tree"}, {"literal_text", "yes"}});
  ASSERT_EQ(r["success"], true) << r.dump();
  std::ifstream in(*dir / "drovane.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("for pattern 'REDACTED' (literal: "), std::string::npos) << log;
  EXPECT_EQ(log.find("S3cr3t"), std::string::npos) << log;
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
