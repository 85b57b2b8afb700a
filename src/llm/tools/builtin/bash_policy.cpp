#include "llm/tools/builtin/bash_policy.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode.h"
#include "llm/tools/builtin/bash_command_split.h"

namespace libdrov::llm::tools::builtin {
namespace {

bool listed(const std::vector<std::string>& entries, const CommandWord& word) {
  return std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
    return !word.name.empty() && command_base_name(base::unicode::trim(entry)) == word.name;
  });
}

}  // namespace

bool is_safe_read_only(const BashCommandLists& lists, std::string_view command) {
  const std::string_view trimmed = base::unicode::trim(command);
  const ShellScan scan = scan_shell_line(trimmed);
  if (scan.unterminated || scan.commands.size() != 1) return false;
  const ShellCommand& only = scan.commands.front();
  if (only.redirected || only.substituted) return false;
  const auto words = shell_command_words(trimmed);
  // A wrapper (env, timeout, nice ...) is on the safe list but runs the command after it.
  if (words.size() != 1 || !words.front().direct) return false;
  return std::any_of(lists.safe_read_only_commands.begin(), lists.safe_read_only_commands.end(),
                     [&](const std::string& entry) {
                       if (entry.empty() || !trimmed.starts_with(entry)) return false;
                       if (trimmed.size() == entry.size()) return true;
                       const char next = trimmed[entry.size()];
                       if (next != ' ' && next != '\t') return false;
                       // "env rm x" begins with "env ", but its command word is rm.
                       return command_base_name(entry.substr(0, entry.find_first_of(" \t"))) ==
                              words.front().name;
                     });
}

BashDecision check_bash_command(const BashCommandLists& lists, std::string_view command, bool unrestricted,
                                bool confirmed) {
  const auto words = shell_command_words(command);
  if (!unrestricted) {
    for (const auto& word : words) {
      if (listed(lists.banned_commands, word)) return {BashVerdict::Banned, word.written};
    }
  }
  if (confirmed || is_safe_read_only(lists, command)) return {};
  for (const auto& word : words) {
    // A word known only when it runs may be any of the listed ones.
    if (listed(lists.need_confirm_commands, word) ||
        (word.expanded && !lists.need_confirm_commands.empty())) {
      return {BashVerdict::NeedsConfirmation, word.written};
    }
  }
  return {};
}

std::string command_not_allowed_text(std::string_view word) {
  return fmt::format("Command '{}' is not allowed", word);
}

std::string confirmation_required_text(std::string_view word) {
  return fmt::format(
      "Command '{}' requires confirmation. Please respond with 'yes' to execute or 'no' to cancel.", word);
}

std::string command_too_long_text(std::uint64_t chars, std::uint64_t limit) {
  return fmt::format(
      "core_bash command too long ({} chars; limit {}). Split into multiple smaller commands, or prefer "
      "chunked core_write calls with append=true.",
      chars, limit);
}

std::optional<std::string> unterminated_syntax_failure(std::string_view command) {
  const ShellScan scan = scan_shell_line(base::unicode::trim(command));
  if (!scan.unterminated) return std::nullopt;
  return fmt::format(
      "Detected potentially unterminated shell syntax: {}. This can hang a persistent shell waiting for more "
      "stdin. Prefer core_write/core_edit for file writes, and ensure the command is syntactically closed.",
      *scan.unterminated);
}

std::string bash_syntax_error(std::string_view text) {
  return fmt::format(
      "Bash syntax validation failed: {}. This command has syntax errors and would hang or fail in "
      "execution. Please fix the syntax before retrying.",
      text);
}

}  // namespace libdrov::llm::tools::builtin
