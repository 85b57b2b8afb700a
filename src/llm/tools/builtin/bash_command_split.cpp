#include "llm/tools/builtin/bash_command_split.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/unicode.h"
#include "llm/tools/builtin/shell_word.h"

namespace libdrov::llm::tools::builtin {
namespace {

// Deeper nesting than any real command line; beyond it the line is refused as unterminated, so
// recursion stays bounded whatever the input.
constexpr std::size_t kMaxDepth = 48;

struct Flags {
  bool single_quote = false;
  bool double_quote = false;
  bool dollar_paren = false;
  bool backtick = false;
  bool trailing_backslash = false;
  bool too_deep = false;
  std::optional<std::string> heredoc_missing;
};

struct PendingHeredoc {
  std::string word;
  bool strip_tabs = false;
  bool quoted = false;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether "((" (or "$((") whose text goes on at `from` is arithmetic: bash takes it so only
// when the parenthesis closing the inner "(" is followed at once by ")". Otherwise, as in
// "((rm x) ; echo)" or "$((rm x) )", it is a subshell inside a subshell or a substitution.
bool closes_as_arithmetic(std::string_view s, std::size_t from) {
  std::size_t level = 2;
  for (std::size_t k = from; k < s.size(); ++k) {
    if (s[k] == '(') ++level;
    if (s[k] == ')' && --level == 1) return k + 1 < s.size() && s[k + 1] == ')';
  }
  return true;
}

class Scanner {
 public:
  Scanner(std::string_view text, std::vector<ShellCommand>& out, Flags& flags, std::size_t depth)
      : s_(text), out_(out), flags_(flags), depth_(depth) {}

  // Scans commands until the end of the text or, with `until_paren`, the ")" that closes the
  // current group; true when that ")" was found (and consumed).
  bool scan_list(bool until_paren) {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (is_blank(c)) {
        end_word();
        ++i_;
      } else if (c == '\n') {
        end_word();
        end_command();
        ++i_;
        read_heredoc_bodies();
      } else if (c == '#' && !in_word_) {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (c == ';' || c == '|' || (c == '&' && peek(1) != '>')) {
        end_word();
        end_command();
        ++i_;
        if (i_ < s_.size() && (s_[i_] == c || (c == '|' && s_[i_] == '&'))) ++i_;
      } else if (c == '(' && !in_word_) {
        end_word();
        if (peek(1) == '(' && cmd_.words.empty() && closes_as_arithmetic(s_, i_ + 2)) {
          skip_arithmetic(2);
        } else {
          end_command();
          ++i_;
          if (!nested_group()) return false;
        }
      } else if (c == ')') {
        end_word();
        end_command();
        ++i_;
        if (until_paren) return true;
      } else if ((c == '<' || c == '>') && peek(1) == '(' && !in_word_) {
        begin_word();
        i_ += 2;
        substitution();
      } else if (c == '<' || c == '>' || (c == '&' && peek(1) == '>')) {
        redirection();
      } else if (c == '\\') {
        if (i_ + 1 >= s_.size()) {
          flags_.trailing_backslash = true;
          ++i_;
        } else if (s_[i_ + 1] == '\n') {
          i_ += 2;
        } else {
          begin_word();
          word_ += s_[i_ + 1];
          i_ += 2;
        }
      } else if (c == '\'') {
        single_quoted();
      } else if (c == '"') {
        double_quoted();
      } else if (c == '`') {
        backtick();
      } else if (c == '$' && peek(1) == '(') {
        dollar_paren();
      } else if (c == '$' && peek(1) == '\'') {
        ansi_quoted();
      } else if (c == '$' && peek(1) == '"') {
        // A text for translation; without a message catalogue bash uses it as written.
        begin_word();
        ++i_;
        double_quoted();
      } else {
        if (c == '$' && starts_expansion(peek(1))) word_expanded_ = true;
        begin_word();
        word_ += c;
        word_unquoted_ += c;
        ++i_;
      }
    }
    end_word();
    end_command();
    return false;
  }

  std::size_t position() const { return i_; }

 private:
  char peek(std::size_t ahead) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

  // Called before the first character of a word is consumed, so its source can be cut out.
  void begin_word() {
    if (in_word_) return;
    in_word_ = true;
    word_start_ = i_;
  }

  void end_word() {
    if (!in_word_) return;
    if (heredoc_word_) {
      heredocs_.push_back({word_, heredoc_strip_tabs_, word_quoted_});
      heredoc_word_ = false;
    } else if (redirect_target_) {
      redirect_target_ = false;
    } else {
      if (word_expanded_ || is_pattern(word_unquoted_)) {
        cmd_.expanded.push_back({cmd_.words.size(), std::string(s_.substr(word_start_, i_ - word_start_))});
      }
      cmd_.words.push_back(word_);
    }
    drop_word();
  }

  void drop_word() {
    word_.clear();
    word_unquoted_.clear();
    in_word_ = false;
    word_quoted_ = false;
    word_expanded_ = false;
  }

  void end_command() {
    if (!cmd_.words.empty() || cmd_.redirected) {
      cmd_.depth = depth_;
      out_.push_back(std::move(cmd_));
    }
    cmd_ = ShellCommand{};
  }

  // A subshell or brace-free group "( ... )": its commands belong to this level.
  bool nested_group() {
    if (depth_ + 1 > kMaxDepth) {
      flags_.too_deep = true;
      i_ = s_.size();
      return false;
    }
    Scanner inner(s_, out_, flags_, depth_);
    inner.i_ = i_;
    inner.heredocs_ = std::move(heredocs_);
    inner.scan_list(true);
    heredocs_ = std::move(inner.heredocs_);
    i_ = inner.i_;
    return true;
  }

  // After "$(", "<(" or ">(": the commands up to the matching ")".
  void substitution() {
    cmd_.substituted = true;
    word_expanded_ = true;
    in_word_ = true;
    substitution_body();
  }

  // The commands of a substitution whose "$(" is already consumed, up to its ")".
  void substitution_body() {
    if (depth_ + 1 > kMaxDepth) {
      flags_.too_deep = true;
      i_ = s_.size();
      return;
    }
    Scanner inner(s_, out_, flags_, depth_ + 1);
    inner.i_ = i_;
    inner.heredocs_ = std::move(heredocs_);
    const bool closed = inner.scan_list(true);
    heredocs_ = std::move(inner.heredocs_);
    i_ = inner.i_;
    if (!closed) flags_.dollar_paren = true;
  }

  // From the first of `open` parentheses to the matching "))": arithmetic, whose only commands
  // are those of the $( ) and backquotes that bash expands in it before evaluating it.
  void skip_arithmetic(std::size_t open) {
    i_ += open;
    std::size_t level = open;
    while (i_ < s_.size() && level > 0) {
      if (s_[i_] == '$' && peek(1) == '(' && peek(2) != '(') {
        cmd_.substituted = true;
        i_ += 2;
        substitution_body();
        continue;
      }
      if (s_[i_] == '`') {
        cmd_.substituted = true;
        backtick_body();
        continue;
      }
      if (s_[i_] == '(') ++level;
      if (s_[i_] == ')') --level;
      ++i_;
    }
    if (level > 0) flags_.dollar_paren = true;
  }

  void dollar_paren() {
    begin_word();
    word_expanded_ = true;
    if (peek(2) == '(' && closes_as_arithmetic(s_, i_ + 3)) {
      ++i_;  // the "$"; the arithmetic begins at its two parentheses
      skip_arithmetic(2);
      return;
    }
    i_ += 2;
    substitution();
  }

  void single_quoted() {
    const std::size_t end = s_.find('\'', i_ + 1);
    begin_word();
    word_quoted_ = true;
    if (end == std::string_view::npos) {
      flags_.single_quote = true;
      word_ += s_.substr(i_ + 1);
      i_ = s_.size();
      return;
    }
    word_ += s_.substr(i_ + 1, end - i_ - 1);
    i_ = end + 1;
  }

  // $'...': its escapes decoded, as its value is fixed. A NUL ends the text bash keeps of it.
  void ansi_quoted() {
    begin_word();
    word_quoted_ = true;
    i_ += 2;
    std::string text;
    while (i_ < s_.size() && s_[i_] != '\'') {
      if (s_[i_] == '\\') {
        i_ = decode_ansi_escape(s_, i_, text);
      } else {
        text += s_[i_++];
      }
    }
    word_ += text.substr(0, text.find('\0'));
    if (i_ >= s_.size()) {
      flags_.single_quote = true;
      return;
    }
    ++i_;
  }

  void double_quoted() {
    begin_word();
    word_quoted_ = true;
    ++i_;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return;
      }
      if (c == '\\' && i_ + 1 < s_.size()) {
        const char next = s_[i_ + 1];
        if (next == '\n') {
        } else if (next == '$' || next == '`' || next == '"' || next == '\\') {
          word_ += next;
        } else {
          word_ += c;
          word_ += next;
        }
        i_ += 2;
      } else if (!quoted_expansion()) {
        if (c == '$' && starts_expansion(peek(1))) word_expanded_ = true;
        word_ += c;
        ++i_;
      }
    }
    flags_.double_quote = true;
  }

  // A backquote, "$(" or "${" inside double quotes: read it and say so.
  bool quoted_expansion() {
    const char c = s_[i_];
    if (c == '`') {
      backtick();
    } else if (c == '$' && peek(1) == '(') {
      dollar_paren();
    } else if (c == '$' && peek(1) == '{') {
      quoted_parameter();
    } else {
      return false;
    }
    return true;
  }

  // "${...}" inside double quotes, up to its "}": a "..." in it is a double-quoted text of its
  // own and a single quote is an ordinary character, so in "${v:-"'$(rm x)'"}" rm runs.
  void quoted_parameter() {
    if (++parameter_depth_ > kMaxDepth) {
      flags_.too_deep = true;
      i_ = s_.size();
      return;
    }
    word_expanded_ = true;
    word_ += "${";
    i_ += 2;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '}') {
        word_ += c;
        ++i_;
        break;
      }
      if (c == '\\' && i_ + 1 < s_.size()) {
        word_ += s_.substr(i_, 2);
        i_ += 2;
      } else if (c == '"') {
        const std::size_t depth = parameter_depth_;
        double_quoted();
        parameter_depth_ = depth;
      } else if (!quoted_expansion()) {
        word_ += c;
        ++i_;
      }
    }
    --parameter_depth_;
  }

  void backtick() {
    cmd_.substituted = true;
    begin_word();
    word_expanded_ = true;
    backtick_body();
  }

  // From an opening backquote to its closing one: the commands between them.
  void backtick_body() {
    ++i_;
    std::string inner_text;
    bool closed = false;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '`') {
        closed = true;
        ++i_;
        break;
      }
      if (c == '\\' && i_ + 1 < s_.size() && (s_[i_ + 1] == '`' || s_[i_ + 1] == '\\' || s_[i_ + 1] == '$')) {
        inner_text += s_[i_ + 1];
        i_ += 2;
        continue;
      }
      inner_text += c;
      ++i_;
    }
    if (!closed) flags_.backtick = true;
    scan_nested_text(inner_text);
  }

  // A text that holds commands of its own (backquotes, an unquoted heredoc body's substitutions).
  void scan_nested_text(std::string_view text) {
    if (depth_ + 1 > kMaxDepth) {
      flags_.too_deep = true;
      return;
    }
    Scanner inner(text, out_, flags_, depth_ + 1);
    inner.scan_list(false);
  }

  void redirection() {
    // A word of digits right before the operator names a file descriptor, not an argument.
    if (in_word_ && !word_quoted_ &&
        std::all_of(word_.begin(), word_.end(), [](char d) { return d >= '0' && d <= '9'; })) {
      drop_word();
    } else {
      end_word();
    }
    cmd_.redirected = true;
    if (s_[i_] == '<' && peek(1) == '<') {
      if (peek(2) == '<') {
        i_ += 3;  // here-string: the next word is its text
        redirect_target_ = true;
        return;
      }
      i_ += 2;
      heredoc_strip_tabs_ = false;
      if (i_ < s_.size() && s_[i_] == '-') {
        heredoc_strip_tabs_ = true;
        ++i_;
      }
      heredoc_word_ = true;
      return;
    }
    if (s_[i_] == '&') ++i_;
    ++i_;
    while (i_ < s_.size() && (s_[i_] == '>' || s_[i_] == '&' || s_[i_] == '|' || s_[i_] == '<')) ++i_;
    redirect_target_ = true;
  }

  void read_heredoc_bodies() {
    auto pending = std::move(heredocs_);
    heredocs_.clear();
    for (const auto& doc : pending) {
      std::size_t body_start = i_;
      bool found = false;
      while (i_ < s_.size()) {
        std::size_t end = s_.find('\n', i_);
        if (end == std::string_view::npos) end = s_.size();
        std::string_view line = s_.substr(i_, end - i_);
        const std::size_t line_start = i_;
        i_ = end < s_.size() ? end + 1 : end;
        if (doc.strip_tabs) {
          while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
        }
        if (line == doc.word) {
          found = true;
          if (!doc.quoted) scan_heredoc_body(s_.substr(body_start, line_start - body_start));
          break;
        }
      }
      if (!found) {
        if (!flags_.heredoc_missing) flags_.heredoc_missing = doc.word;
        if (!doc.quoted) scan_heredoc_body(s_.substr(body_start));
      }
    }
  }

  // An unquoted heredoc body is expanded: its $( ) and backquotes run commands.
  void scan_heredoc_body(std::string_view body) {
    for (std::size_t k = 0; k < body.size(); ++k) {
      if (body[k] == '\\') {
        ++k;
      } else if (body[k] == '$' && k + 1 < body.size() && body[k + 1] == '(' &&
                 (k + 2 >= body.size() || body[k + 2] != '(' || !closes_as_arithmetic(body, k + 3))) {
        if (depth_ + 1 > kMaxDepth) {
          flags_.too_deep = true;
          return;
        }
        Scanner inner(body, out_, flags_, depth_ + 1);
        inner.i_ = k + 2;
        inner.scan_list(true);
        k = inner.i_ - 1;
      } else if (body[k] == '`') {
        const std::size_t end = body.find('`', k + 1);
        if (end == std::string_view::npos) return;
        scan_nested_text(body.substr(k + 1, end - k - 1));
        k = end;
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<ShellCommand>& out_;
  Flags& flags_;
  std::size_t depth_;
  ShellCommand cmd_;
  // The word being read: its text after quote removal, its unquoted characters (where patterns
  // live), where it began in s_, and whether an expansion makes its value known only at run time.
  std::string word_;
  std::string word_unquoted_;
  std::size_t word_start_ = 0;
  bool word_expanded_ = false;
  bool in_word_ = false;
  bool word_quoted_ = false;
  bool redirect_target_ = false;
  bool heredoc_word_ = false;
  bool heredoc_strip_tabs_ = false;
  std::size_t parameter_depth_ = 0;  // "${" nested in double quotes, bounded like the rest
  std::vector<PendingHeredoc> heredocs_;
};

std::optional<std::string> reason_of(const Flags& f) {
  if (f.heredoc_missing) return "unterminated heredoc (missing terminator line '" + *f.heredoc_missing + "')";
  if (f.single_quote) return std::string("unterminated single quote");
  if (f.double_quote) return std::string("unterminated double quote");
  if (f.dollar_paren) return std::string("unterminated command substitution $(...)");
  if (f.backtick) return std::string("unterminated command substitution `...`");
  if (f.trailing_backslash)
    return std::string("line continuation (trailing backslash) requires another line");
  if (f.too_deep) return std::string("command nesting too deep");
  return std::nullopt;
}

bool is_assignment(std::string_view word) {
  const std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  std::string_view name = word.substr(0, eq);
  if (name.back() == '+') name.remove_suffix(1);
  // An array element: "a[1]=x".
  if (const std::size_t open = name.find('['); open != std::string_view::npos && name.back() == ']') {
    name = name.substr(0, open);
  }
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool starts_with_dash(std::string_view w) { return !w.empty() && w.front() == '-'; }

bool one_of(std::string_view w, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), w) != set.end();
}

// Skips the options of a wrapper: words beginning with "-" (those in `with_arg` also take the
// next word), up to and including "--".
std::size_t skip_options(const std::vector<std::string>& w, std::size_t k,
                         std::initializer_list<std::string_view> with_arg) {
  while (k < w.size() && starts_with_dash(w[k])) {
    if (w[k] == "--") return k + 1;
    if (one_of(w[k], with_arg)) ++k;
    ++k;
  }
  return k;
}

void words_of(const ShellCommand& command, std::size_t depth, std::vector<CommandWord>& out);

CommandWord command_word(const ShellCommand& command, std::size_t k, bool direct) {
  CommandWord word{command.words[k], command_base_name(command.words[k]), direct, false};
  for (const ExpandedWord& expanded : command.expanded) {
    if (expanded.index != k) continue;
    word.written = expanded.source;
    word.expanded = true;
  }
  return word;
}

void nested_line(std::string_view text, std::size_t depth, std::vector<CommandWord>& out) {
  if (depth > kMaxDepth) return;
  const ShellScan scan = scan_shell_line(text);
  for (const auto& command : scan.commands) words_of(command, depth + 1, out);
}

void words_of(const ShellCommand& command, std::size_t depth, std::vector<CommandWord>& out) {
  const auto& w = command.words;
  std::size_t k = 0;
  while (k < w.size()) {
    const std::string name = command_base_name(w[k]);
    if (is_assignment(w[k]) || one_of(name, {"!", "{", "}", "if", "then", "else", "elif", "fi", "do", "done",
                                             "while", "until", "nohup", "builtin"})) {
      ++k;
    } else if (name == "function") {
      k += 2;  // the keyword and the function's name; its body follows
    } else if (name == "coproc") {
      // A coprocess's name is the word before a compound command: "coproc NAME { ...; }".
      k += k + 2 < w.size() && one_of(w[k + 2], {"{", "if", "while", "until"}) ? 2 : 1;
    } else if (one_of(name, {"for", "select", "case", "esac", "in"})) {
      return;
    } else if (name == "time" || name == "command" || name == "setsid") {
      k = skip_options(w, k + 1, {});
    } else if (name == "exec") {
      k = skip_options(w, k + 1, {"-a"});
    } else if (name == "env") {
      ++k;
      while (k < w.size() && (starts_with_dash(w[k]) || is_assignment(w[k]))) {
        if (w[k] == "--") {
          ++k;
          break;
        }
        if ((w[k] == "-S" || w[k] == "--split-string") && k + 1 < w.size()) {
          nested_line(w[k + 1], depth, out);
          return;
        }
        if (one_of(w[k], {"-u", "--unset", "-C", "--chdir"})) ++k;
        ++k;
      }
    } else if (name == "sudo" || name == "doas") {
      k = skip_options(w, k + 1, {"-u", "-g", "-h", "-p", "-C", "-t", "-T", "-r", "-U", "-D"});
    } else if (name == "nice" || name == "ionice") {
      k = skip_options(w, k + 1, {"-n", "--adjustment", "-c", "--class", "-p", "--pid", "-t"});
    } else if (name == "stdbuf") {
      k = skip_options(w, k + 1, {"-i", "-o", "-e"});
    } else if (name == "timeout") {
      k = skip_options(w, k + 1, {"-s", "--signal", "-k", "--kill-after"});
      if (k < w.size()) ++k;  // the duration
    } else if (name == "xargs") {
      k = skip_options(w, k + 1, {"-I", "-L", "-n", "-P", "-d", "-E", "-s", "-a"});
    } else if (one_of(name, {"bash", "sh", "zsh", "dash", "ksh"})) {
      std::size_t j = k + 1;
      bool dash_c = false;
      while (j < w.size() && (starts_with_dash(w[j]) || w[j].starts_with("+")) && w[j] != "--") {
        if (w[j].size() > 1 && w[j][0] == '-' && w[j][1] != '-' && w[j].find('c') != std::string::npos)
          dash_c = true;
        // -o / -O name an option in the next word (+o / +O too); so do --rcfile and --init-file.
        if (one_of(w[j], {"-o", "+o", "-O", "+O", "--rcfile", "--init-file"})) ++j;
        ++j;
        if (dash_c) break;
      }
      if (dash_c && j < w.size()) {
        nested_line(w[j], depth, out);
        return;
      }
      break;
    } else if (name == "eval") {
      std::string joined;
      for (std::size_t j = k + 1; j < w.size(); ++j) joined += (j > k + 1 ? " " : "") + w[j];
      nested_line(joined, depth, out);
      return;
    } else {
      break;
    }
  }
  if (k >= w.size()) return;
  out.push_back(command_word(command, k, k == 0 && depth == 0 && command.depth == 0));
  if (out.back().name == "find") {
    // find runs the command after -exec / -execdir / -ok / -okdir.
    for (std::size_t j = k + 1; j + 1 < w.size(); ++j) {
      if (one_of(w[j], {"-exec", "-execdir", "-ok", "-okdir"}))
        out.push_back(command_word(command, j + 1, false));
    }
  }
}

}  // namespace

ShellScan scan_shell_line(std::string_view line) {
  ShellScan scan;
  Flags flags;
  Scanner top(line, scan.commands, flags, 0);
  // A ")" with nothing open is a syntax error bash reports itself; scanning goes on after it.
  while (top.position() < line.size()) top.scan_list(false);
  scan.unterminated = reason_of(flags);
  return scan;
}

std::vector<CommandWord> shell_command_words(std::string_view line) {
  std::vector<CommandWord> out;
  const ShellScan scan = scan_shell_line(line);
  for (const auto& command : scan.commands) words_of(command, 0, out);
  return out;
}

std::string command_base_name(std::string_view word) {
  const std::size_t slash = word.rfind('/');
  if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
  return base::unicode::to_ascii_lower(word);
}

}  // namespace libdrov::llm::tools::builtin
