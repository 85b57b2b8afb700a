// Splitting a shell command line into the simple commands bash would run, close enough to bash's
// own parsing for a command policy: unquoted ; & | && || and line ends separate commands, $( ),
// backquotes and <( ) hold commands of their own, $(( )) and (( )) hold none, heredoc bodies and
// comments hold none. Also the one place that finds the command word of each simple command
// (wrappers such as env, sudo, timeout and bash -c looked through). Pure; never throws; nesting
// and recursion are bounded, so hostile text costs time linear in its length.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace libdrov::llm::tools::builtin {

struct ShellCommand {
  std::vector<std::string> words;  // after quote removal; redirection operators and targets left out
  bool redirected = false;         // has a redirection, a heredoc or a here-string
  bool substituted = false;        // a word holds $( ), backquotes or <( ) / >( )
  std::size_t depth = 0;           // 0 at the top of the line, one more per substitution
  friend bool operator==(const ShellCommand&, const ShellCommand&) = default;
};

struct ShellScan {
  // Innermost first: a substitution's commands come before the command that holds them.
  std::vector<ShellCommand> commands;
  // Why bash would wait for more input on this line, the reason texts of the syntax check
  // ("unterminated single quote", "unterminated heredoc (missing terminator line 'EOF')", ...).
  std::optional<std::string> unterminated;
  friend bool operator==(const ShellScan&, const ShellScan&) = default;
};

ShellScan scan_shell_line(std::string_view line);

struct CommandWord {
  std::string written;  // the word as the line has it, quotes removed ("/usr/bin/WGET")
  std::string name;     // its base name, ASCII lower-cased ("wget")
  bool direct = false;  // the first word of a top-level command: no wrapper, assignment or nesting
  friend bool operator==(const CommandWord&, const CommandWord&) = default;
};

// The command word of every simple command of the line, nested ones included, in the order of
// scan_shell_line; a command made only of assignments or redirections has none.
std::vector<CommandWord> shell_command_words(std::string_view line);

// The base name of a word, ASCII lower-cased: what command lists are compared by.
std::string command_base_name(std::string_view word);

}  // namespace libdrov::llm::tools::builtin
