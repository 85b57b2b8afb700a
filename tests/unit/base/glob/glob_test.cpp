/*
 * Runs tables of patterns through the two compiled matchers: Glob, which tests a whole text, and
 * PathGlob, which applies a pattern as a file filter to relative paths. Both are built by compile,
 * which gives either a matcher or an error with a message, so the tests check has_value before
 * they use either side. The error texts are compared word for word, so rewording one in the engine
 * means changing it here too. One more test feeds Glob a pattern built to be costly.
 */
#include "base/glob/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace libdrov::base::glob {
namespace {

struct MatchCase {
  const char* name;
  const char* pattern;
  const char* text;
  bool expected;
};

TEST(GlobTest, MatchesWholeTextInRipgrepDialect) {
  const MatchCase cases[] = {
      {"star stays in a component", "*.rs", "a.rs", true},
      {"star never crosses a separator", "*.rs", "src/a.rs", false},
      {"question mark is one character", "a?c", "abc", true},
      {"question mark is not a separator", "a?c", "a/c", false},
      {"question mark is one code point", "?.txt", "\xC3\xA9.txt", true},
      {"inside X only", "build/**", "build/a/b.o", true},
      {"inside X is not X itself", "build/**", "build", false},
      {"inside X is never X.rs", "build/**", "build.rs", false},
      {"inside X is never Xer", "build/**", "builder/x", false},
      {"leading globstar matches no directory", "**/*.rs", "x.rs", true},
      {"leading globstar matches directories", "**/*.rs", "a/b/x.rs", true},
      {"inner globstar matches one separator", "src/**/*.rs", "src/a.rs", true},
      {"inner globstar matches directories", "src/**/*.rs", "src/b/c/a.rs", true},
      {"inner globstar stays under its head", "src/**/*.rs", "lib/src/a.rs", false},
      {"globstar alone matches everything", "**", "a/b/c", true},
      {"globstar inside a name is a star", "a**b", "axxb", true},
      {"globstar inside a name stays in a component", "a**b", "a/b", false},
      {"alternatives only those endings", "*.{ts,tsx}", "a.tsx", true},
      {"alternatives are not a suffix test", "*.{ts,tsx}", "bats", false},
      {"alternatives whole text", "*.{ts,tsx}", "a.tsxx", false},
      {"empty alternative", "a{,b}", "a", true},
      {"negated class", "[!a].rs", "b.rs", true},
      {"negated class refuses its member", "[!a].rs", "a.rs", false},
      {"negated class takes the bang as any other character", "[!a].rs", "!.rs", true},
      {"caret negates too", "[^a].rs", "a.rs", false},
      {"negated class never matches a separator", "a[!x]b", "a/b", false},
      {"range", "[a-c]x", "bx", true},
      {"range outside", "[a-c]x", "dx", false},
      {"bracket first is a member", "[]]", "]", true},
      {"escaped star is literal", "a\\*b", "a*b", true},
      {"escaped star refuses other text", "a\\*b", "axb", false},
      {"literal pattern", "Cargo.toml", "Cargo.toml", true},
      {"case-sensitive", "*.RS", "a.rs", false},
      {"non-UTF-8 text", "*.txt", "\xFF.txt", true},
      {"star matches the empty run", "a*", "a", true},
  };
  for (const MatchCase& c : cases) {
    auto g = Glob::compile(c.pattern);
    // An assertion, because matches may only be called on a compiled glob. A pattern that fails to
    // compile ends the test here, and later rows are not run.
    ASSERT_TRUE(g.has_value()) << c.name << ": " << g.error().message;
    EXPECT_EQ(g->matches(c.text), c.expected) << c.name;
  }
}

TEST(GlobTest, MalformedPatternsFailWithTheirReason) {
  // Each message quotes the whole pattern as given, so the last row, the two characters a and
  // backslash, ends its quoted part with that backslash.
  const std::pair<const char*, const char*> cases[] = {
      {"[ab", "error parsing glob '[ab': unclosed character class; missing ']'"},
      {"a{b", "error parsing glob 'a{b': unclosed alternate group; missing '}'"},
      {"a}b", "error parsing glob 'a}b': unopened alternate group; missing '{'"},
      {"{a,{b}}", "error parsing glob '{a,{b}}': nested alternate groups are not allowed"},
      {"a\\", "error parsing glob 'a\\': dangling '\\'"},
  };
  for (const auto& [pattern, message] : cases) {
    auto g = Glob::compile(pattern);
    ASSERT_FALSE(g.has_value()) << pattern;
    EXPECT_EQ(g.error().message, message);
  }
}

TEST(GlobTest, HostilePatternStaysLinear) {
  // A backtracking matcher needs exponential time on this pair; the automaton does not.
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "b";
  auto g = Glob::compile(pattern);
  ASSERT_TRUE(g.has_value());
  // The 81-character pattern ends in "b" and the text has none, so every way of spreading 40 stars
  // over 200 letters fails. Only the answer is compared: exponential cost would show as a test
  // that does not finish.
  EXPECT_FALSE(g->matches(std::string(200, 'a')));
}

// is_dir picks which of the two expected answers a row checks: enters_dir for a directory,
// keeps_file for a file.
struct PathCase {
  const char* name;
  const char* pattern;
  const char* path;
  bool is_dir;
  bool keeps_file;
  bool enters_dir;
};

TEST(PathGlobTest, AppliesFilterRulesToRelativePaths) {
  const PathCase cases[] = {
      {"bare name at any depth", "*.rs", "a/b/x.rs", false, true, true},
      {"bare name at the root", "*.rs", "x.rs", false, true, true},
      {"inner slash anchors", "src/*.rs", "src/a.rs", false, true, true},
      {"anchored glob is not a suffix", "src/*.rs", "x/src/a.rs", false, false, true},
      {"anchored glob stays in its component", "src/*.rs", "src/b/a.rs", false, false, true},
      {"leading slash anchors", "/a.rs", "b/a.rs", false, false, true},
      {"negated excludes matching files", "!*.rs", "a.rs", false, false, true},
      {"negated keeps others", "!*.rs", "a.txt", false, true, true},
      {"negated directory is not entered", "!vendor", "vendor", true, false, false},
      {"plain glob still enters other directories", "*.rs", "src", true, false, true},
      {"trailing slash is for directories", "!gen/", "gen", true, false, false},
      {"trailing slash skips files", "gen/", "gen", false, false, true},
  };
  for (const PathCase& c : cases) {
    auto g = PathGlob::compile(c.pattern);
    ASSERT_TRUE(g.has_value()) << c.name;
    if (c.is_dir) {
      EXPECT_EQ(g->enters_dir(c.path), c.enters_dir) << c.name;
    } else {
      EXPECT_EQ(g->keeps_file(c.path), c.keeps_file) << c.name;
    }
  }
}

}  // namespace
}  // namespace libdrov::base::glob
