// Globs in ripgrep's dialect, compiled once and matched in time linear in the text (a Thompson
// automaton over code points, never backtracking). `*` and `?` never match "/", `**` spans
// directories only as a whole component, `[!a]` and `[^a]` negate, `{a,b}` picks one, `\` escapes.
// Compilation fails with a value on a malformed pattern; matching is pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace libdrov::base::glob {

class Glob {
 public:
  // Fails with "unclosed character class; missing ']'", "unclosed alternate group; missing '}'",
  // "unopened alternate group; missing '{'", "nested alternate groups are not allowed" or
  // "dangling '\\'", each prefixed by "error parsing glob '{}': " with the pattern.
  static Result<Glob> compile(std::string_view pattern);

  // Whether the whole text matches; invalid UTF-8 bytes count as U+FFFD.
  bool matches(std::string_view text) const;

  const std::string& pattern() const { return pattern_; }

  enum class Op : std::uint8_t { Char, AnyButSlash, AnyChar, Class, Split, Jump, Match };
  struct Inst {
    Op op = Op::Match;
    char32_t ch = 0;      // Char
    std::uint32_t x = 0;  // Class: class index; Split/Jump: first target
    std::uint32_t y = 0;  // Split: second target
  };
  struct Range {
    char32_t lo;
    char32_t hi;
  };
  struct CharClass {
    bool negated = false;
    std::vector<Range> ranges;
  };

 private:
  std::string pattern_;
  std::vector<Inst> program_;
  std::vector<CharClass> classes_;
  // A pattern without any wildcard compares bytes directly.
  bool literal_ = false;
};

// A --glob filter as ripgrep applies it to a path relative to the search root: a leading "!"
// excludes what matches; a pattern without "/" (or with only a trailing one) matches the last
// component at any depth; a leading "/" or an inner "/" anchors it at the root; a trailing "/"
// matches directories only.
class PathGlob {
 public:
  static Result<PathGlob> compile(std::string_view pattern);

  // Whether the glob itself matches the relative path (before negation is applied).
  bool matches(std::string_view relative_path, bool is_dir) const;
  // A file is kept when it matches a plain glob or does not match a negated one.
  bool keeps_file(std::string_view relative_path) const;
  // A directory is entered unless a negated glob matches it.
  bool enters_dir(std::string_view relative_path) const;
  bool negated() const { return negated_; }

 private:
  Glob glob_;
  bool negated_ = false;
  bool dir_only_ = false;
};

}  // namespace libdrov::base::glob
