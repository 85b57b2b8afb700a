#include "llm/tools/builtin/builtin_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "llm/tools/builtin/core_glob.h"
#include "llm/tools/builtin/core_grep.h"
#include "llm/tools/builtin/core_ls.h"
#include "llm/tools/builtin/core_use_skill.h"

namespace libdrov::llm::tools::builtin {
namespace {

const std::vector<std::string> kOrder = {"core_bash",      "core_diagnostics", "core_edit", "core_fetch",
                                         "core_glob",      "core_grep",        "core_ls",   "core_todo_write",
                                         "core_use_skill", "core_view",        "core_write"};

// The tool of that name in a set given in kOrder.
const Tool& tool_named(const ToolList& tools, std::string_view name) {
  const auto at = std::find(kOrder.begin(), kOrder.end(), name);
  return *tools.at(static_cast<std::size_t>(at - kOrder.begin()));
}

std::vector<std::string> names(const ToolList& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t->name());
  return out;
}

ToolList failing_set(int* calls = nullptr) {
  return create_builtin_tools_with(
      [calls]() -> base::Result<config::AppConfig> {
        if (calls) ++*calls;
        return base::fail("disk on fire");
      },
      std::make_shared<const skills::SkillsRegistry>(), {});
}

TEST(BuiltinToolsTest, CompiledInConfigurationGivesEveryToolInOrder) {
  const ToolList tools = create_builtin_tools(std::make_shared<const skills::SkillsRegistry>(), {"a"});
  EXPECT_EQ(names(tools), kOrder);
  for (const auto& t : tools) {
    if (t->name() == "core_use_skill") continue;
    EXPECT_TRUE(t->description().starts_with("[CORE SYSTEM]")) << t->name();
    EXPECT_NE(t->description().find('\n'), std::string::npos) << t->name();
  }
  const auto& ls = dynamic_cast<const CoreLsTool&>(tool_named(tools, "core_ls"));
  EXPECT_EQ(ls.max_ls_files(), 1000u);
  EXPECT_EQ(ls.default_ignore(), config::sections::default_ignore_patterns());
  EXPECT_EQ(dynamic_cast<const CoreGlobTool&>(tool_named(tools, "core_glob")).max_glob_results(), 100u);
  EXPECT_EQ(dynamic_cast<const CoreGrepTool&>(tool_named(tools, "core_grep")).max_grep_results(), 100u);
  EXPECT_EQ(dynamic_cast<const CoreUseSkillTool&>(tool_named(tools, "core_use_skill")).disabled_skills(),
            std::vector<std::string>{"a"});
}

TEST(BuiltinToolsTest, FallbacksWhenTheConfigurationCannotBeLoaded) {
  int calls = 0;
  const ToolList tools = failing_set(&calls);
  EXPECT_EQ(calls, 10);  // every configured tool loads for itself; core_use_skill reads nothing
  EXPECT_EQ(names(tools), kOrder);
  struct Row {
    std::string_view name;
    std::string description;
  };
  const std::vector<Row> rows = {
      {"core_bash", "[CORE SYSTEM] Executes a given bash command in a persistent shell session."},
      {"core_diagnostics",
       "[CORE SYSTEM] Get LSP diagnostics (errors, warnings, hints) for files using language servers"},
      {"core_edit", "[CORE SYSTEM] Edits files by replacing text, creating new files, or deleting content."},
      {"core_fetch", "[CORE SYSTEM] Fetches content from a URL and returns it in the specified format."},
      {"core_glob", "[CORE SYSTEM] Fast file pattern matching tool that finds files by name and pattern."},
      {"core_grep",
       "[CORE SYSTEM] Search file contents for text patterns. Returns matching file paths and contexts."},
      {"core_ls",
       "[CORE SYSTEM] List directory contents in tree structure. Shows files and directories with automatic "
       "filtering of hidden files and common ignore directories."},
      {"core_todo_write", "[CORE SYSTEM] Manage task lists and track progress"},
      {"core_use_skill", std::string(kUseSkillDescription)},
      {"core_view",
       "[CORE SYSTEM] File viewing tool that reads and displays the contents of files with line numbers."},
      {"core_write", "[CORE SYSTEM] File writing tool that creates or updates files in the filesystem."},
  };
  for (const Row& row : rows)
    EXPECT_EQ(tool_named(tools, row.name).description(), row.description) << row.name;
  EXPECT_EQ(dynamic_cast<const CoreGlobTool&>(tool_named(tools, "core_glob")).max_glob_results(), 1000u);
  EXPECT_EQ(dynamic_cast<const CoreGrepTool&>(tool_named(tools, "core_grep")).max_grep_results(), 100u);
  const auto& ls = dynamic_cast<const CoreLsTool&>(tool_named(tools, "core_ls"));
  EXPECT_EQ(ls.max_ls_files(), 1000u);
  EXPECT_EQ(ls.default_ignore(), config::sections::default_ignore_patterns());
}

TEST(BuiltinToolsTest, UseSkillDescriptionIsFixed) {
  EXPECT_EQ(kUseSkillDescription.size(), 214u);
  const ToolList tools = failing_set();
  EXPECT_EQ(tool_named(tools, "core_use_skill").description(), std::string(kUseSkillDescription));
}

// The definitions a model is offered under the compiled-in configuration. Set
// DROVANE_UPDATE_GOLDEN=1 to write the file afresh after a deliberate change.
TEST(BuiltinToolsTest, DefinitionsMatchTheGoldenFile) {
  const ToolList tools = create_builtin_tools(std::make_shared<const skills::SkillsRegistry>(), {});
  nlohmann::json defs = nlohmann::json::array();
  for (const auto& t : tools) defs.push_back(t->definition());
  const std::string path = std::string(DROVANE_FIXTURES_DIR) + "/tools/builtin_definitions.json";
  if (std::getenv("DROVANE_UPDATE_GOLDEN") != nullptr) std::ofstream(path) << defs.dump(2) << '\n';
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(defs, nlohmann::json::parse(text.str(), nullptr, false));
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
