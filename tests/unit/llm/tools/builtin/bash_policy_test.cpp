/*
 * Checks how a shell line is split into commands and how each command word is judged against the
 * banned, confirmation and safe lists. The scanner finds commands in lists, pipes, substitutions,
 * subshells and heredocs; the word finder looks through wrappers such as env or bash -c; the
 * policy then gives one decision for the whole line. Separate tests cover the shortcut for safe
 * read-only commands and the refusal of lines that bash would treat as unfinished.
 */
#include "llm/tools/builtin/bash_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/sections/bash_tool.h"
#include "llm/tools/builtin/bash_command_split.h"

namespace libdrov::llm::tools::builtin {
namespace {

// The confirmation list is fixed here, but the banned and safe lists are the configuration
// defaults. The tables below therefore rely on those defaults, for example on wget and nc being
// banned and ls being safe; changing the defaults can change the expected results.
BashCommandLists default_lists() {
  config::sections::ToolBashConfig section;
  return {{"rm", "unlink", "mv"}, section.banned_commands, section.safe_read_only_commands};
}

struct DecisionCase {
  const char* name;
  std::string command;
  // Lifts the banned list but not the confirmation list: "wget x && rm y" then still asks for rm.
  bool unrestricted;
  // Lifts the confirmation question but not a ban, so a confirmed wget is still refused.
  bool confirmed;
  BashDecision expected;
};

TEST(BashPolicy, DecidesEveryCommandOfALine) {
  // A default-constructed decision means the line may run, and it carries no word.
  const BashDecision run{};
  // The expected word is the one the user wrote, with quotes removed but path and case kept:
  // /bin/rm and RM match the entry rm, yet are reported as /bin/rm and RM.
  const auto ask = [](const char* word) { return BashDecision{BashVerdict::NeedsConfirmation, word}; };
  const auto ban = [](const char* word) { return BashDecision{BashVerdict::Banned, word}; };
  // A ban outranks a question wherever it stands, so "rm x; wget y" reports wget although rm comes
  // first. A command word that depends on an expansion or pattern cannot be known before the line
  // runs, so it asks and shows its source text, such as "$x" with its quotes. The same expansion
  // among the arguments does not matter. Text that bash would not run, such as a comment, a
  // single-quoted string or a quoted heredoc body, must not trigger a question.
  const std::vector<DecisionCase> cases = {
      {"plain safe command", "echo hello-42 && pwd", false, false, run},
      {"safe entry with arguments", "ls -la", false, false, run},
      {"rm alone asks", "rm x", false, false, ask("rm")},
      {"rm confirmed runs", "rm x", false, true, run},
      {"after a safe command", "ls && rm -rf x", false, false, ask("rm")},
      {"after a semicolon", "ls; rm x", false, false, ask("rm")},
      {"after a pipe", "ls | xargs rm", false, false, ask("rm")},
      {"after a background", "ls & mv a b", false, false, ask("mv")},
      {"on a later line", "ls\nunlink f", false, false, ask("unlink")},
      {"or-list", "false || rm x", false, false, ask("rm")},
      {"env wrapper", "env rm x", false, false, ask("rm")},
      {"env with assignments", "env -i A=1 rm x", false, false, ask("rm")},
      {"timeout wrapper", "timeout 5 rm x", false, false, ask("rm")},
      {"sudo with user", "sudo -u root rm -rf x", false, false, ask("rm")},
      {"nice with level", "nice -n 5 rm x", false, false, ask("rm")},
      {"nohup", "nohup rm x", false, false, ask("rm")},
      {"bash -c", "bash -c 'rm x'", false, false, ask("rm")},
      {"sh -lc", "sh -lc \"ls; rm x\"", false, false, ask("rm")},
      {"eval", "eval rm x", false, false, ask("rm")},
      {"command substitution", "echo $(rm x)", false, false, ask("rm")},
      {"backquotes", "echo `rm x`", false, false, ask("rm")},
      {"substitution in quotes", "echo \"$(rm x)\"", false, false, ask("rm")},
      {"quotes nested in a quoted parameter", "echo \"${v:-\"'$(rm x)'\"}\"", false, false, ask("rm")},
      {"process substitution", "cat <(rm x)", false, false, ask("rm")},
      {"subshell", "(cd /tmp && rm x)", false, false, ask("rm")},
      {"find -exec", "find . -exec rm {} \\;", false, false, ask("rm")},
      {"absolute path", "/bin/rm x", false, false, ask("/bin/rm")},
      {"upper case", "RM x", false, false, ask("RM")},
      {"quoted word", "'rm' x", false, false, ask("rm")},
      {"assignment first", "X=1 rm x", false, false, ask("rm")},
      {"rm as an argument", "echo rm", false, false, run},
      {"rm in single quotes", "echo 'a; rm x'", false, false, run},
      {"rm in a comment", "ls # rm x", false, false, run},
      {"rm in a quoted heredoc body", "cat <<'EOF'\nrm x\nEOF", false, false, run},
      {"rm in an unquoted heredoc substitution", "cat <<EOF\n$(rm x)\nEOF", false, false, ask("rm")},
      {"arithmetic is no command", "echo $((rm + 1))", false, false, run},
      {"substitution inside arithmetic", "echo $(( $(rm x) + 1 ))", false, false, ask("rm")},
      {"substitution inside an arithmetic command", "(( $(rm x) ))", false, false, ask("rm")},
      {"nested subshells, not arithmetic", "((rm x) ; echo y)", false, false, ask("rm")},
      {"substitution of a subshell, not arithmetic", "echo $((rm x) )", false, false, ask("rm")},
      {"the same in a heredoc body", "cat <<EOF\n$((rm x) )\nEOF", false, false, ask("rm")},
      {"backquotes inside arithmetic", "echo $(( `rm x` ))", false, false, ask("rm")},
      {"function keyword with its body", "function f { rm x; }; f", false, false, ask("rm")},
      {"named coprocess", "coproc C { rm x; }", false, false, ask("rm")},
      {"shell option before -c", "bash -o pipefail -c 'rm x'", false, false, ask("rm")},
      {"banned first", "wget http://x", false, false, ban("wget")},
      {"banned by base name", "/usr/bin/wget http://x", false, false, ban("/usr/bin/wget")},
      {"banned later in the line", "ls && nc -l 80", false, false, ban("nc")},
      {"banned inside bash -c", "bash -c 'wget x'", false, false, ban("wget")},
      {"banned before confirmation", "rm x; wget y", false, false, ban("wget")},
      {"banned even when confirmed", "wget x", false, true, ban("wget")},
      {"unrestricted skips the banned list", "wget x", true, false, run},
      {"unrestricted still asks for rm", "wget x && rm y", true, false, ask("rm")},
      {"lsblk is its own entry", "lsblk", false, false, run},
      {"parameter as the command word", "x=rm; \"$x\" -f v", false, false, ask("\"$x\"")},
      {"substitution as the command word", "$(echo rm) -f v", false, false, ask("$(echo rm)")},
      {"pattern as the command word", "/bin/r[m] v", false, false, ask("/bin/r[m]")},
      {"expansion behind a wrapper", "env ${x} v", false, false, ask("${x}")},
      {"expansion confirmed runs", "$x v", false, true, run},
      {"ANSI-C quoting decoded", "$'\\x72m' v", false, false, ask("rm")},
      {"expansion only in arguments", "echo $HOME \"$(pwd)\"", false, false, run},
  };
  const BashCommandLists lists = default_lists();
  for (const auto& c : cases) {
    // Each row calls the policy afresh with the same lists, so no decision depends on an earlier
    // row.
    EXPECT_EQ(check_bash_command(lists, c.command, c.unrestricted, c.confirmed), c.expected) << c.name;
  }
}

// The shortcut takes one plain command whose words match a safe entry. Redirections,
// substitutions, lists and wrappers disqualify it even when the command inside is safe, as with
// "timeout 5 ls".
TEST(BashPolicy, SafeShortcutOnlyForOneDirectCommand) {
  const BashCommandLists lists = default_lists();
  // Matching goes by whole words: "lsx" does not match ls, and "git push" gains nothing from git
  // status being accepted. An unterminated quote also gives false.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ls", true},         {"  ls -la  ", true},        {"git status --short", true},
      {"lsx", false},       {"ls > out.txt", false},     {"ls $(pwd)", false},
      {"ls && pwd", false}, {"env rm x", false},         {"timeout 5 ls", false},
      {"git push", false},  {"ls 'unterminated", false},
  };
  for (const auto& [command, safe] : cases) EXPECT_EQ(is_safe_read_only(lists, command), safe) << command;
}

// With nothing to confirm, a command word that cannot be resolved stops asking too: the question
// about $x exists because it might turn out to be a listed command.
TEST(BashPolicy, EmptyConfirmListAsksNothing) {
  BashCommandLists lists = default_lists();
  lists.need_confirm_commands.clear();
  EXPECT_EQ(check_bash_command(lists, "rm -rf x", false, false), BashDecision{});
  EXPECT_EQ(check_bash_command(lists, "$x -rf x", false, false), BashDecision{});
}

// An empty reason marks a line that must pass; otherwise it is the start of the expected
// explanation.
TEST(BashSyntax, RefusesOnlyLinesBashWouldKeepReading) {
  const std::string prefix = "Detected potentially unterminated shell syntax: ";
  // Backslash is literal inside single quotes, so in echo 'it\'s' the string closes after the
  // backslash and the last quote opens a new one. A heredoc terminator must match its line
  // exactly, so " EOF " does not end one, and <<- strips leading tabs but not spaces. In $((1<<2))
  // the << is a shift, not a heredoc.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"echo 'it\\'s'", "unterminated single quote"},
      {"echo \"a", "unterminated double quote"},
      {"echo $(date", "unterminated command substitution $(...)"},
      {"echo `date", "unterminated command substitution `...`"},
      {"echo a \\", "line continuation (trailing backslash) requires another line"},
      {"cat <<EOF\nno end", "unterminated heredoc (missing terminator line 'EOF')"},
      {"cat <<'EOF'\nbody\n EOF ", "unterminated heredoc (missing terminator line 'EOF')"},
      {"cat <<-END\n\tx\n  END", "unterminated heredoc (missing terminator line 'END')"},
      {"echo $((1 + 2)", "unterminated command substitution $(...)"},
      // Lines that must pass.
      {"echo 'it'\"'\"'s'", ""},
      {"echo \"a\\\"b\"", ""},
      {"echo '\"'", ""},
      {"echo $(date)", ""},
      {"echo `date`", ""},
      {"echo '`'", ""},
      {"echo a \\\\", ""},
      {"cat <<< word", ""},
      {"cat <<<\"it's\"", ""},
      {"echo $((1<<2))", ""},
      {"((x = 1 << 2)); echo $x", ""},
      {"cat <<'EOF'\nit's here, and \"so\" is `this\nEOF", ""},
      {"cat <<-EOF\n\tdon't\n\tEOF", ""},
      {"git commit -m \"$(cat <<'EOF'\nFix the user's bug\nEOF\n)\"", ""},
      {"ls # it's a comment", ""},
      {"echo a#b'c'", ""},
      {"echo $'it\\'s'", ""},
      {"echo \"${x%\\}}\" \"${v:-\"it's\"}\" \"${#x}\"", ""},
      {"cat <<A <<B\n1\nA\n2\nB", ""},
  };
  for (const auto& [command, reason] : cases) {
    const auto failure = unterminated_syntax_failure(command);
    if (reason.empty()) {
      EXPECT_EQ(failure, std::nullopt) << command;
    } else {
      ASSERT_TRUE(failure.has_value()) << command;
      // Only the beginning is compared, which leaves the message free to go on after the reason.
      EXPECT_EQ(failure->substr(0, prefix.size() + reason.size()), prefix + reason) << command;
    }
  }
}

TEST(BashSplit, WordsRedirectionsAndDepths) {
  // Redirections and their targets, here <in, 2>&1 and >'o u t', are not words of the command;
  // they show up as the flag set for cat.
  const ShellScan scan = scan_shell_line("X=1 cat <in 2>&1 >'o u t' | grep -v \"a b\" && echo $(date +%s)");
  // Commands are listed as they are completed, so date inside the substitution at depth 1 comes
  // before the echo that contains it. The substitution leaves an empty word in echo, and the
  // trailing pair records its index 1 and its source text.
  const std::vector<ShellCommand> expected = {
      {{"X=1", "cat"}, true, false, 0},
      {{"grep", "-v", "a b"}, false, false, 0},
      {{"date", "+%s"}, false, false, 1},
      {{"echo", ""}, false, true, 0, {{1, "$(date +%s)"}}},
  };
  EXPECT_EQ(scan.commands, expected);
  EXPECT_EQ(scan.unterminated, std::nullopt);
}

// Nesting 100000 levels deep would exhaust the stack of a scanner that recursed without a limit;
// the scan has to stop and report the line as unterminated instead.
TEST(BashSplit, DeepNestingIsRefusedNotOverflowed) {
  std::string line;
  for (int i = 0; i < 100000; ++i) line += "$(";
  const ShellScan scan = scan_shell_line(line);
  EXPECT_TRUE(scan.unterminated.has_value());
  // Quotes and parameter expansions that alternate must be covered by a limit as well, not just
  // command substitutions.
  std::string parameters = "echo \"";
  for (int i = 0; i < 100000; ++i) parameters += "${x:-\"";
  EXPECT_TRUE(scan_shell_line(parameters).unterminated.has_value());
  std::string ticks = "bash -c \"";
  for (int i = 0; i < 200; ++i) ticks += "bash -c ";
  // The words found are not checked, just that looking through 200 nested bash -c wrappers
  // returns.
  EXPECT_NO_FATAL_FAILURE(shell_command_words(ticks + "rm\""));
}

// The written word is kept beside its lower-case base name, which is what the lists are matched
// against. The last member is true for a command given directly and false for one found behind a
// wrapper such as sudo.
TEST(BashSplit, CommandWordsCarryBaseNames) {
  const std::vector<CommandWord> expected = {
      {"/usr/bin/WGET", "wget", true},
      {"rm", "rm", false},
  };
  EXPECT_EQ(shell_command_words("/usr/bin/WGET x; sudo rm y"), expected);
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
