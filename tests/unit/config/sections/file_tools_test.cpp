// The nine file-tool sections: the value of each key when it is absent, what a present key gives,
// and the reading rules as they show on these records.
#include "config/sections/file_tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/config/sections/section_cases.h"

namespace libdrov::config::sections {
namespace {

using testing::Case;
using testing::read_section;

const auto kIgnore =
    nlohmann::ordered_json::array({"node_modules/**", "__pycache__/**", ".git/**", "*.pyc", ".DS_Store",
                                   "target/**", "dist/**", "build/**", ".vscode/**", ".idea/**"});

nlohmann::ordered_json named(const char* name, const char* description) {
  return {{"tool_name", name}, {"description", description}};
}

TEST(FileToolSections, EmptySectionsTakeEveryAbsentValue) {
  const nlohmann::ordered_json ls = {
      {"tool_name", "core_ls"},
      {"max_ls_files", 100},
      {"default_ignore", kIgnore},
      {"description",
       "[CORE SYSTEM] List directory contents. Shows files and directories in specified path."}};
  const nlohmann::ordered_json grep = {
      {"tool_name", "core_grep"},
      {"max_grep_results", 100},
      {"description",
       "[CORE SYSTEM] Search file contents for text patterns. Returns matching file paths and contexts."}};
  const nlohmann::ordered_json glob = {
      {"tool_name", "core_glob"},
      {"max_glob_results", 100},
      {"description", "[CORE SYSTEM] Fast file pattern matching tool that finds files by name and pattern."}};
  const nlohmann::ordered_json view = {
      {"tool_name", "core_view"},
      {"max_file_size", 256000},
      {"description",
       "[CORE SYSTEM] File viewing tool that reads and displays the contents of files with line numbers."}};
  const std::vector<Case> cases = {
      {"ls", read_section<tool_ls_config_from_toml>, "[s]", "{}", ls},
      {"grep", read_section<tool_grep_config_from_toml>, "[s]", "{}", grep},
      {"glob", read_section<tool_glob_config_from_toml>, "[s]", "{}", glob},
      {"view", read_section<tool_view_config_from_toml>, "[s]", "{}", view},
      {"write", read_section<tool_write_config_from_toml>, "[s]", "{}",
       named("core_write",
             "[CORE SYSTEM] File writing tool that creates or updates files in the filesystem.")},
      {"edit", read_section<tool_edit_config_from_toml>, "[s]", "{}",
       named("core_edit",
             "[CORE SYSTEM] Edits files by replacing text, creating new files, or deleting content.")},
      {"fetch", read_section<tool_fetch_config_from_toml>, "[s]", "{}",
       named("core_fetch",
             "[CORE SYSTEM] Fetches content from a URL and returns it in the specified format.")},
      {"diagnostics", read_section<tool_diagnostics_config_from_toml>, "[s]", "{}",
       named("core_diagnostics", "[CORE SYSTEM] Get diagnostics for a file and/or project.")},
      {"todo write, no full stop", read_section<tool_todo_write_config_from_toml>, "[s]", "{}",
       named("core_todo_write", "[CORE SYSTEM] Manage task lists and track progress")},
      // The record's own default value is the all-absent one.
      {"inline empty table", read_section<tool_ls_config_from_toml>, "s = {}", "{}", ls},
  };
  testing::run_cases(cases);
  EXPECT_EQ(ToolLsConfig{},
            *tool_ls_config_from_toml(base::record::parse_toml("s = {}")->entries[0].value, ""));
  EXPECT_EQ(default_ignore_patterns(), kIgnore.get<std::vector<std::string>>());
}

TEST(FileToolSections, PresentKeysAndValueForms) {
  const nlohmann::ordered_json ls = {
      {"tool_name", "core_ls"},
      {"max_ls_files", 100},
      {"default_ignore", kIgnore},
      {"description",
       "[CORE SYSTEM] List directory contents. Shows files and directories in specified path."}};
  const nlohmann::ordered_json view = {
      {"tool_name", "core_view"},
      {"max_file_size", 256000},
      {"description",
       "[CORE SYSTEM] File viewing tool that reads and displays the contents of files with line numbers."}};
  const auto ls_read = read_section<tool_ls_config_from_toml>;
  const auto view_read = read_section<tool_view_config_from_toml>;
  const std::vector<Case> cases = {
      {"zero files", ls_read, "[s]\nmax_ls_files = 0", R"({"max_ls_files":0})", ls},
      {"largest TOML integer", ls_read, "[s]\nmax_ls_files = 9223372036854775807",
       R"({"max_ls_files":9223372036854775807})", ls},
      {"empty ignore list stays empty", ls_read, "[s]\ndefault_ignore = []", R"({"default_ignore":[]})", ls},
      {"empty strings stay empty", ls_read, "[s]\ntool_name = ''\ndescription = \"\"",
       R"({"tool_name":"","description":""})", ls},
      {"kind, operation and unknown keys skipped", ls_read,
       "[s]\ntool_kind = \"Search\"\ntool_operation = { a = [1] }\nwhen = 1979-05-27\n[[s.extra]]\nx = 1",
       "{}", ls},
      {"multi-line literal loses its first line break", view_read, "[s]\ndescription = '''\nA\n  B\n'''",
       R"({"description":"A\n  B\n"})", view},
      {"array form by position", view_read, "s = [\"v\", 10]", R"({"tool_name":"v","max_file_size":10})",
       view},
      {"array form sets the description third", view_read, "s = [\"v\", 10, \"d\"]",
       R"({"tool_name":"v","max_file_size":10,"description":"d"})", view},
      {"array form ignores a fourth value", view_read, "s = [\"v\", 10, \"d\", true]",
       R"({"tool_name":"v","max_file_size":10,"description":"d"})", view},
      {"empty array form", view_read, "s = []", "{}", view},
      {"negative size", ls_read, "[s]\nmax_ls_files = -1",
       "error: invalid value: integer `-1`, expected usize"},
      {"fractional size", ls_read, "[s]\nmax_ls_files = 1.5",
       "error: invalid type: floating point `1.5`, expected usize"},
      {"size as a string", ls_read, "[s]\nmax_ls_files = \"100\"",
       "error: invalid type: string \"100\", expected usize"},
      {"size as a flag", ls_read, "[s]\nmax_ls_files = true",
       "error: invalid type: boolean `true`, expected usize"},
      {"number in the ignore list", ls_read, "[s]\ndefault_ignore = [\"a\", 1]",
       "error: invalid type: integer `1`, expected a string"},
      {"ignore list as a string", ls_read, "[s]\ndefault_ignore = \"a\"",
       "error: invalid type: string \"a\", expected a sequence"},
      {"name as a number", view_read, "[s]\ntool_name = 3",
       "error: invalid type: integer `3`, expected a string"},
      {"section as a string", view_read, "s = \"x\"",
       "error: invalid type: string \"x\", expected struct ToolViewConfig"},
      {"named section as a flag", read_section<tool_todo_write_config_from_toml>, "s = false",
       "error: invalid type: boolean `false`, expected struct ToolTodoWriteConfig"},
      {"named section as a number", read_section<tool_diagnostics_config_from_toml>, "s = 1",
       "error: invalid type: integer `1`, expected struct ToolDiagnosticsConfig"},
      {"grep limit as a float", read_section<tool_grep_config_from_toml>, "[s]\nmax_grep_results = 1e3",
       "error: invalid type: floating point `1000`, expected usize"},
      {"glob section as an integer", read_section<tool_glob_config_from_toml>, "s = 7",
       "error: invalid type: integer `7`, expected struct ToolGlobConfig"},
  };
  testing::run_cases(cases);
}

}  // namespace
}  // namespace libdrov::config::sections
