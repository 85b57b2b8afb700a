// The shell and browser tool sections: the all-absent records (lists B and C, the browser
// defaults), present keys that override them, and the reading rules as they show on the two.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/sections/bash_tool.h"
#include "config/sections/browser_tool.h"
#include "unit/config/sections/section_cases.h"

namespace libdrov::config::sections {
namespace {

using testing::Case;
using testing::read_section;

const std::vector<std::string> kListB = {"alias", "curl",        "curlie", "wget",    "axel",  "aria2c",
                                         "nc",    "telnet",      "lynx",   "w3m",     "links", "httpie",
                                         "xh",    "http-prompt", "chrome", "firefox", "safari"};
const std::vector<std::string> kListC = {"ls",
                                         "echo",
                                         "pwd",
                                         "date",
                                         "cal",
                                         "uptime",
                                         "whoami",
                                         "id",
                                         "groups",
                                         "env",
                                         "printenv",
                                         "set",
                                         "unset",
                                         "which",
                                         "type",
                                         "whereis",
                                         "whatis",
                                         "uname",
                                         "hostname",
                                         "df",
                                         "du",
                                         "free",
                                         "top",
                                         "ps",
                                         "kill",
                                         "killall",
                                         "nice",
                                         "nohup",
                                         "time",
                                         "timeout",
                                         "git status",
                                         "git log",
                                         "git diff",
                                         "git show",
                                         "git branch",
                                         "git tag",
                                         "git remote",
                                         "git ls-files",
                                         "git ls-remote",
                                         "git rev-parse",
                                         "git config --get",
                                         "git config --list",
                                         "git describe",
                                         "git blame",
                                         "git grep",
                                         "git shortlog"};

nlohmann::ordered_json bash_absent() {
  return {{"tool_name", "core_bash"},
          {"need_confirm_commands", nlohmann::ordered_json::array()},
          {"banned_commands", kListB},
          {"safe_read_only_commands", kListC},
          {"description", "[CORE SYSTEM] Executes a given bash command in a persistent shell session."}};
}

nlohmann::ordered_json browser_absent() {
  return {{"tool_name", "core_browser"},
          {"need_confirm_commands", {"evaluate"}},
          {"banned_commands", nlohmann::ordered_json::array()},
          {"safe_read_only_commands", nlohmann::ordered_json::array()},
          {"worker_command", "node"},
          {"worker_args", {"target/sdkrs/browser/worker.js"}},
          {"headless", true},
          {"default_timeout_ms", 15000},
          {"max_timeout_ms", 60000},
          {"max_parallel_sessions", 4},
          {"reuse_context", true},
          {"allowed_domains", nlohmann::ordered_json::array()},
          {"blocked_schemes", {"file", "ftp", "ws", "wss"}},
          {"screenshot_max_bytes", 2097152},
          {"screenshot_max_count_per_session", 20},
          {"trace_max_bytes_per_session", 52428800},
          {"trace_max_bytes_total", 209715200},
          {"trace_enabled", false},
          {"description", default_core_browser_description()}};
}

TEST(BashBrowserSections, ListsAndDefaultRecords) {
  EXPECT_EQ(default_banned_commands(), kListB);
  EXPECT_EQ(default_safe_read_only_commands(), kListC);
  EXPECT_EQ(kListB.size(), 17u);
  EXPECT_EQ(kListC.size(), 46u);
  EXPECT_EQ(default_blocked_schemes(), (std::vector<std::string>{"file", "ftp", "ws", "wss"}));
  const std::string browser_short = default_core_browser_description();
  EXPECT_EQ(browser_short.size(), 79u);
  EXPECT_EQ(browser_short.rfind("[CORE SYSTEM] Browser automation tool powered by ", 0), 0u);
  EXPECT_EQ(base::record::write_value(core_browser_defaults()), browser_absent());
  EXPECT_EQ(base::record::write_value(ToolBashConfig{}), bash_absent());
}

TEST(BashBrowserSections, ReadingCases) {
  const auto bash = read_section<tool_bash_config_from_toml>;
  const auto browser = read_section<tool_browser_config_from_toml>;
  const std::vector<Case> cases = {
      {"empty shell section", bash, "[s]", "{}", bash_absent()},
      {"empty browser section", browser, "[s]", "{}", browser_absent()},
      {"an empty list is not the default list", bash, "[s]\nbanned_commands = []",
       R"({"banned_commands":[]})", bash_absent()},
      {"literal strings and a trailing comma", bash, "[s]\nneed_confirm_commands = ['rm', 'mv',]",
       R"({"need_confirm_commands":["rm","mv"]})", bash_absent()},
      {"repeats are kept", bash, "[s]\nsafe_read_only_commands = [\"ls\", \"ls\"]",
       R"({"safe_read_only_commands":["ls","ls"]})", bash_absent()},
      {"kind, operation and misspelt keys skipped", bash,
       "[s]\ntool_kind = \"Execute\"\ntool_operation = \"Bash\"\nBanned_commands = [1]", "{}", bash_absent()},
      {"browser confirm list emptied", browser, "[s]\nneed_confirm_commands = []",
       R"({"need_confirm_commands":[]})", browser_absent()},
      {"browser limits", browser, "[s]\ndefault_timeout_ms = 0\nmax_parallel_sessions = 9223372036854775807",
       R"({"default_timeout_ms":0,"max_parallel_sessions":9223372036854775807})", browser_absent()},
      {"browser array of one string", browser, "s = [\"only\"]", R"({"tool_name":"only"})", browser_absent()},
      {"browser array by position", browser, "s = [\"b\", [\"click\"], [], [], \"deno\", [], false, 5]",
       R"({"tool_name":"b","need_confirm_commands":["click"],"worker_command":"deno","worker_args":[],
           "headless":false,"default_timeout_ms":5})",
       browser_absent()},
      {"shell array ignores values beyond its five", bash, "s = [\"b\", [], [], [], \"d\", 1, 2]",
       R"({"tool_name":"b","banned_commands":[],"safe_read_only_commands":[],"description":"d"})",
       bash_absent()},
      {"shell section as a string", bash, "s = \"x\"",
       "error: invalid type: string \"x\", expected struct ToolBashConfig"},
      {"browser section as a number", browser, "s = 2",
       "error: invalid type: integer `2`, expected struct ToolBrowserConfig"},
      {"shell name as a number", bash, "[s]\ntool_name = 1",
       "error: invalid type: integer `1`, expected a string"},
      {"non-string list element", bash, "[s]\nbanned_commands = [\"a\", false]",
       "error: invalid type: boolean `false`, expected a string"},
      {"headless as a string", browser, "[s]\nheadless = \"yes\"",
       "error: invalid type: string \"yes\", expected a boolean"},
      {"negative timeout", browser, "[s]\nmax_timeout_ms = -5",
       "error: invalid value: integer `-5`, expected u64"},
      {"fractional timeout", browser, "[s]\ndefault_timeout_ms = 1.5",
       "error: invalid type: floating point `1.5`, expected u64"},
      {"negative size", browser, "[s]\nscreenshot_max_bytes = -1",
       "error: invalid value: integer `-1`, expected usize"},
      {"trace flag as a number", browser, "[s]\ntrace_enabled = 0",
       "error: invalid type: integer `0`, expected a boolean"},
      {"domains as a table", browser, "[s]\nallowed_domains = { a = 1 }",
       "error: invalid type: map, expected a sequence"},
  };
  testing::run_cases(cases);
}

}  // namespace
}  // namespace libdrov::config::sections
