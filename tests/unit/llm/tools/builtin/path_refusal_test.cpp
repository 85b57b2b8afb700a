// Every tool that takes a path or a directory refuses one the system cannot take as given (a NUL
// byte, which the system would read as the end of the path, or more bytes than its path limit)
// with a clear failure, before the file system is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "llm/tools/builtin/core_bash.h"
#include "llm/tools/builtin/core_edit.h"
#include "llm/tools/builtin/core_glob.h"
#include "llm/tools/builtin/core_grep.h"
#include "llm/tools/builtin/core_ls.h"
#include "llm/tools/builtin/core_view.h"
#include "llm/tools/builtin/core_write.h"
#include "unit/llm/tools/builtin/file_tool_support.h"

namespace libdrov::llm::tools::builtin {
namespace {

using namespace testing;

// Every file below `dir` with its text, so a test can see that nothing changed.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    out[entry.path().string()] = entry.is_regular_file() ? file_text(entry.path()).value_or("?") : "<dir>";
  }
  return out;
}

TEST(PathRefusal, NulBytesAndOverlongPathsAreRefusedByEveryPathTool) {
  fs::create_directories("refusal/sub");
  put_file("refusal/important.txt", "keep\n");
  CoreViewTool view("core_view", "view");
  CoreWriteTool write("core_write", "write", [] { return std::uint64_t{1000}; });
  CoreEditTool edit("core_edit", "edit");
  CoreLsTool ls("core_ls", "ls", {}, 1000);
  CoreGlobTool glob("core_glob", "glob", 100);
  CoreGrepTool grep("core_grep", "grep", 100);
  CoreBashTool bash{config::sections::ToolBashConfig{}};
  // core_edit refuses files it has not seen; with the view done, only the path can stop it.
  ASSERT_EQ(run_tool(view, args({{"file_path", "refusal/important.txt"}}))["success"], true);

  const std::string nul_file = std::string("refusal/important.txt\0.bak", 26);
  const std::string nul_dir = std::string("refusal/sub\0/x", 14);
  const std::string megabyte(1 << 20, 'a');
  const std::string nul_text = "Invalid path: it contains a NUL byte";
  const std::string long_text = "Path too long (1048576 bytes; the limit is 4095)";
  struct Case {
    std::string name;
    Tool& tool;
    nlohmann::json args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"view", view, {{"file_path", nul_file}}, nul_text},
      {"write over", write, {{"file_path", nul_file}, {"content", "lost\n"}}, nul_text},
      {"write append", write, {{"file_path", nul_file}, {"content", "more\n"}, {"append", true}}, nul_text},
      {"edit", edit, {{"file_path", nul_file}, {"old_string", "keep"}, {"new_string", "lost"}}, nul_text},
      {"edit create", edit, {{"file_path", nul_dir}, {"old_string", ""}, {"new_string", "new"}}, nul_text},
      {"ls", ls, {{"path", nul_dir}}, nul_text},
      {"glob", glob, {{"pattern", "*.txt"}, {"path", nul_dir}}, nul_text},
      {"grep", grep, {{"pattern", "keep"}, {"path", nul_file}}, nul_text},
      {"bash workdir", bash, {{"command", "touch made.txt"}, {"workdir", nul_dir}}, nul_text},
      {"view long", view, {{"file_path", megabyte}}, long_text},
      {"write long", write, {{"file_path", megabyte}, {"content", "lost\n"}}, long_text},
      {"edit long", edit, {{"file_path", megabyte}, {"old_string", "a"}, {"new_string", "b"}}, long_text},
      {"ls long", ls, {{"path", megabyte}}, long_text},
      {"glob long", glob, {{"pattern", "*"}, {"path", megabyte}}, long_text},
      {"grep long", grep, {{"pattern", "keep"}, {"path", megabyte}}, long_text},
      {"bash long workdir", bash, {{"command", "touch made.txt"}, {"workdir", megabyte}}, long_text},
  };
  const auto before = tree_of(".");
  for (const auto& c : cases) {
    const nlohmann::json result = run_tool(c.tool, c.args.dump());
    EXPECT_EQ(result["success"], false) << c.name;
    EXPECT_EQ(result["stderr"], c.message) << c.name;
    EXPECT_EQ(tree_of("."), before) << c.name;
  }
  fs::remove_all("refusal");
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
