// The command policy of the shell tool: which commands never run (banned), which wait for the
// user's confirmation, which count as read-only, and the checks that keep a line from leaving
// the persistent shell waiting for more input. Every command of a compound line is checked, by
// its command word's base name. Pure functions; never throw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace libdrov::llm::tools::builtin {

struct BashCommandLists {
  std::vector<std::string> need_confirm_commands;
  std::vector<std::string> banned_commands;
  std::vector<std::string> safe_read_only_commands;
  friend bool operator==(const BashCommandLists&, const BashCommandLists&) = default;
};

enum class BashVerdict : std::uint8_t { Run, Banned, NeedsConfirmation };

struct BashDecision {
  BashVerdict verdict = BashVerdict::Run;
  std::string word;  // the command word refused or waiting, as the line writes it
  friend bool operator==(const BashDecision&, const BashDecision&) = default;
};

// Banned words are looked at only while the call is restricted. The safe list lets a line skip
// the confirmation test only when it is one direct simple command without redirection or
// substitution whose trimmed text equals an entry or begins with one and a blank or tab.
// Entries match command words by base name, ASCII case ignored. A command word written as an
// expansion or a pattern needs confirmation whenever the confirmation list is not empty.
BashDecision check_bash_command(const BashCommandLists& lists, std::string_view command, bool unrestricted,
                                bool confirmed);

// Whether the line is one direct simple command that the safe list names.
bool is_safe_read_only(const BashCommandLists& lists, std::string_view command);

std::string command_not_allowed_text(std::string_view word);
std::string confirmation_required_text(std::string_view word);
// "core_bash command too long ({} chars; limit {}). ..."
std::string command_too_long_text(std::uint64_t chars, std::uint64_t limit);

// The failure text for a line bash would keep reading past (an unterminated quote, substitution
// or heredoc, a trailing backslash); none for a closed line. Heredoc bodies, comments, "<<<"
// and $(( )) are read as bash reads them, not as quotes or heredocs.
std::optional<std::string> unterminated_syntax_failure(std::string_view command);

// "Bash syntax validation failed: {}. This command has syntax errors ..."
std::string bash_syntax_error(std::string_view text);

}  // namespace libdrov::llm::tools::builtin
