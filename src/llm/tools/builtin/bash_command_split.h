// Splitting a shell command line into the simple commands bash would run, close enough to bash's
// own parsing for a command policy: unquoted ; & | && || and line ends separate commands, $( ),
// backquotes and <( ) hold commands of their own, $(( )) and (( )) hold none, heredoc bodies and
// comments hold none. Also the one place that finds the command word of each simple command
// (wrappers such as env, sudo, timeout and bash -c looked through), and that tells a word whose
// value only the run decides (an expansion or a pattern) from a plain one. Pure; never throws;
// nesting and recursion are bounded, so hostile text costs time linear in its length.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace libdrov::llm::tools::builtin {

// A word whose text after quote removal is not what runs: it holds a parameter, command or
// arithmetic expansion ($x, ${x}, $(...), backquotes, $((...))) or an unquoted glob or brace
// pattern (r?, r[m], {rm,x}). ANSI-C quoting ($'\x72m') is decoded, since its value is fixed.
struct ExpandedWord {
  std::size_t index = 0;  // into ShellCommand::words
  std::string source;     // the word as the line writes it, quotes and expansions kept
  friend bool operator==(const ExpandedWord&, const ExpandedWord&) = default;
};

struct ShellCommand {
  std::vector<std::string> words;      // after quote removal; redirection operators and targets left out
  bool redirected = false;             // has a redirection, a heredoc or a here-string
  bool substituted = false;            // a word holds $( ), backquotes or <( ) / >( )
  std::size_t depth = 0;               // 0 at the top of the line, one more per substitution
  std::vector<ExpandedWord> expanded;  // in word order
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
  // The word as the line has it, quotes removed ("/usr/bin/WGET"); an expanded word as the line
  // writes it ("\"$x\"", "$(echo rm)").
  std::string written;
  std::string name;       // its base name, ASCII lower-cased ("wget")
  bool direct = false;    // the first word of a top-level command: no wrapper, assignment or nesting
  bool expanded = false;  // an expansion or a pattern: which command runs is known only when it runs
  friend bool operator==(const CommandWord&, const CommandWord&) = default;
};

// The command word of every simple command of the line, nested ones included, in the order of
// scan_shell_line; a command made only of assignments or redirections has none.
std::vector<CommandWord> shell_command_words(std::string_view line);

// The base name of a word, ASCII lower-cased: what command lists are compared by.
std::string command_base_name(std::string_view word);

}  // namespace libdrov::llm::tools::builtin
