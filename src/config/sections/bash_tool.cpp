#include "config/sections/bash_tool.h"

#include "base/record/read.h"

namespace libdrov::config::sections {

std::vector<std::string> default_banned_commands() {
  return {"alias", "curl",  "curlie", "wget", "axel",        "aria2c", "nc",      "telnet", "lynx",
          "w3m",   "links", "httpie", "xh",   "http-prompt", "chrome", "firefox", "safari"};
}

std::vector<std::string> default_safe_read_only_commands() {
  return {"ls",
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
}

base::Result<ToolBashConfig> tool_bash_config_from_toml(const base::record::Node& value,
                                                        std::string_view text) {
  return base::record::read_toml_node<ToolBashConfig>(value, text);
}

}  // namespace libdrov::config::sections
