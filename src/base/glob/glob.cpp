/*
 * Turns a glob into a small program and runs it over a text. Glob::compile decodes the pattern
 * into code points, Parser turns them into tokens, and Emitter flattens the tokens into
 * instructions that end in Match. Glob::matches advances all possible positions in that program
 * together, one code point at a time, so it never goes back in the text. Parser fills the class
 * table that Class instructions index, so the program and the table belong together. PathGlob
 * strips "!" and the outer slashes from a filter, compiles the rest as a Glob and applies the
 * stripped meaning when asked about a path.
 */
#include "base/glob/glob.h"

#include <memory>
#include <utility>

namespace libdrov::base::glob {

namespace {

// The Recursive kinds next to a separator stand for that separator too, so the parser must not
// also leave a literal "/" for it.
enum class TokenKind : std::uint8_t {
  Literal,
  Any,
  Star,
  RecursivePrefix,      // "**/" at the start: zero or more leading directories
  RecursiveSuffix,      // "/**" at the end: everything inside
  RecursiveZeroOrMore,  // "/**/" inside: one separator or any directories between two
  RecursiveAll,         // "**" alone
  Class,
  Alternates,
};

// ch is used by Literal, class_index by Class and branches by Alternates, which holds one token
// list for each alternative.
struct Token {
  TokenKind kind = TokenKind::Literal;
  char32_t ch = 0;
  std::uint32_t class_index = 0;
  std::vector<std::vector<Token>> branches;
};

// One code point from `text` at `i`, advancing `i`; a byte that starts no valid sequence is U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    // Every failure steps over one byte only, so a valid character right after a broken sequence
    // is still read: "\xE2" then "a" gives U+FFFD, then "a".
    ++i;
    return 0xFFFD;
  }
  if (i + static_cast<std::size_t>(len) > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // A longer form than needed is refused, or C0 AF would decode to 0x2F and pass for a "/".
  const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

struct Parser {
  std::vector<char32_t> chars;
  // Index of the next unread code point.
  std::size_t pos = 0;
  // The compiled Glob's own table, appended to while parsing, so a token's index stays good in the
  // finished program.
  std::vector<Glob::CharClass>& classes;

  bool at_end() const { return pos >= chars.size(); }

  // Called with pos just past the "["; on success pos is just past the closing "]" and one Class
  // token has been added.
  Result<void> parse_class(std::vector<Token>& out) {
    Glob::CharClass cls;
    if (!at_end() && (chars[pos] == '!' || chars[pos] == '^')) {
      cls.negated = true;
      ++pos;
    }
    bool first = true;
    while (true) {
      if (at_end()) return fail("unclosed character class; missing ']'");
      char32_t c = chars[pos];
      // A "]" in first place, also after "!" or "^", is a member and not the end: "[]a]" matches
      // "]" or "a".
      if (c == ']' && !first) {
        ++pos;
        break;
      }
      first = false;
      ++pos;
      if (c == '\\') {
        if (at_end()) return fail("dangling '\\'");
        c = chars[pos++];
      }
      // A "-" right before the closing "]" is an ordinary member, so "[a-]" holds "a" and "-".
      // Ends given backwards are swapped: "[z-a]" equals "[a-z]".
      if (pos + 1 < chars.size() && chars[pos] == '-' && chars[pos + 1] != ']') {
        char32_t hi = chars[pos + 1];
        pos += 2;
        if (hi < c) std::swap(hi, c);
        cls.ranges.push_back({c, hi});
      } else {
        cls.ranges.push_back({c, c});
      }
    }
    Token t;
    t.kind = TokenKind::Class;
    t.class_index = static_cast<std::uint32_t>(classes.size());
    classes.push_back(std::move(cls));
    out.push_back(std::move(t));
    return {};
  }

  // Tokens up to the end, or up to the "," or "}" that closes the current alternative.
  Result<void> parse_seq(std::vector<Token>& out, bool in_alternates) {
    while (!at_end()) {
      const char32_t c = chars[pos];
      // The delimiter is left unread, since the caller needs it to tell another alternative from
      // the end of the group. Outside a group a comma is a literal.
      if (in_alternates && (c == ',' || c == '}')) return {};
      ++pos;
      switch (c) {
        case '\\': {
          if (at_end()) return fail("dangling '\\'");
          out.push_back(Token{TokenKind::Literal, chars[pos++], 0, {}});
          break;
        }
        case '?': out.push_back(Token{TokenKind::Any, 0, 0, {}}); break;
        case '[': {
          auto r = parse_class(out);
          if (!r) return r;
          break;
        }
        case '{': {
          // Refusing a group within a group also keeps the recursion of parse_seq one level deep,
          // whatever the pattern.
          if (in_alternates) return fail("nested alternate groups are not allowed");
          Token t;
          t.kind = TokenKind::Alternates;
          while (true) {
            std::vector<Token> branch;
            auto r = parse_seq(branch, true);
            if (!r) return r;
            // The branch ended at the end of the pattern or at a delimiter; this check rules out
            // the first before the delimiter is read below.
            if (at_end()) return fail("unclosed alternate group; missing '}'");
            t.branches.push_back(std::move(branch));
            if (chars[pos++] == '}') break;
          }
          out.push_back(std::move(t));
          break;
        }
        case '}': return fail("unopened alternate group; missing '{'");
        case '*': {
          if (at_end() || chars[pos] != '*') {
            out.push_back(Token{TokenKind::Star, 0, 0, {}});
            break;
          }
          ++pos;  // the second star
          // pos is past both stars, so pos - 3 is the character before them. At pos 2 there is
          // none and the subtraction would wrap.
          const bool after_sep = pos == 2 ? true : chars[pos - 3] == '/';
          const bool at_start = pos == 2;
          const bool before_end = at_end() || (in_alternates && (chars[pos] == ',' || chars[pos] == '}'));
          const bool before_sep = !at_end() && chars[pos] == '/';
          if (at_start && before_sep) {
            ++pos;
            out.push_back(Token{TokenKind::RecursivePrefix, 0, 0, {}});
          } else if (at_start && before_end) {
            out.push_back(Token{TokenKind::RecursiveAll, 0, 0, {}});
          } else if (after_sep && !at_start && (before_end || before_sep) && !out.empty() &&
                     out.back().kind == TokenKind::Literal && out.back().ch == '/') {
            out.pop_back();
            if (before_sep) {
              ++pos;
              out.push_back(Token{TokenKind::RecursiveZeroOrMore, 0, 0, {}});
            } else {
              out.push_back(Token{TokenKind::RecursiveSuffix, 0, 0, {}});
            }
          } else {
            // "**" inside a component is an ordinary star, as in ripgrep.
            out.push_back(Token{TokenKind::Star, 0, 0, {}});
          }
          break;
        }
        default: out.push_back(Token{TokenKind::Literal, c, 0, {}}); break;
      }
    }
    return {};
  }
};

// Instructions other than Split and Jump continue at the next index, so code is laid out in order.
// Forward targets are unknown when a Split or Jump is emitted and are filled in later by index,
// which stays valid when the vector grows.
struct Emitter {
  std::vector<Glob::Inst>& prog;

  std::uint32_t here() const { return static_cast<std::uint32_t>(prog.size()); }
  std::uint32_t emit(Glob::Inst inst) {
    prog.push_back(inst);
    return here() - 1;
  }
  void emit_char(char32_t c) { emit({Glob::Op::Char, c, 0, 0}); }
  // (op)* as a loop: L: Split(L+1, out); op; Jump L.
  void emit_star(Glob::Op op) {
    // For "*a" the program is 0 Split(1,3), 1 AnyButSlash, 2 Jump 0, 3 Char a, 4 Match.
    const std::uint32_t split = emit({Glob::Op::Split, 0, 0, 0});
    emit({op, 0, 0, 0});
    emit({Glob::Op::Jump, 0, split, 0});
    prog[split].x = split + 1;
    prog[split].y = here();
  }
  // (.*/)?
  void emit_optional_dirs() {
    const std::uint32_t split = emit({Glob::Op::Split, 0, 0, 0});
    prog[split].x = here();
    emit_star(Glob::Op::AnyChar);
    emit_char('/');
    prog[split].y = here();
  }

  void emit_seq(const std::vector<Token>& tokens) {
    for (const Token& t : tokens) {
      switch (t.kind) {
        case TokenKind::Literal: emit_char(t.ch); break;
        case TokenKind::Any: emit({Glob::Op::AnyButSlash, 0, 0, 0}); break;
        case TokenKind::Star: emit_star(Glob::Op::AnyButSlash); break;
        case TokenKind::RecursivePrefix: emit_optional_dirs(); break;
        case TokenKind::RecursiveSuffix:
          emit_char('/');
          emit_star(Glob::Op::AnyChar);
          break;
        case TokenKind::RecursiveZeroOrMore:
          emit_char('/');
          emit_optional_dirs();
          break;
        case TokenKind::RecursiveAll: emit_star(Glob::Op::AnyChar); break;
        case TokenKind::Class: emit({Glob::Op::Class, 0, t.class_index, 0}); break;
        case TokenKind::Alternates: {
          // Each branch but the last is tried through a Split and then jumps past the group; the
          // last simply runs on. "{a,b}" gives 0 Split(1,3), 1 Char a, 2 Jump 4, 3 Char b.
          std::vector<std::uint32_t> jumps;
          for (std::size_t b = 0; b < t.branches.size(); ++b) {
            const bool last = b + 1 == t.branches.size();
            std::uint32_t split = 0;
            if (!last) split = emit({Glob::Op::Split, 0, 0, 0});
            if (!last) prog[split].x = here();
            emit_seq(t.branches[b]);
            if (!last) {
              jumps.push_back(emit({Glob::Op::Jump, 0, 0, 0}));
              prog[split].y = here();
            }
          }
          for (std::uint32_t j : jumps) prog[j].x = here();
          break;
        }
      }
    }
  }
};

bool class_matches(const Glob::CharClass& cls, char32_t c) {
  bool in = false;
  for (const Glob::Range& r : cls.ranges) {
    if (c >= r.lo && c <= r.hi) {
      in = true;
      break;
    }
  }
  // Like every wildcard, a negated class never matches the separator.
  if (cls.negated) return !in && c != '/';
  return in;
}

}  // namespace

Result<Glob> Glob::compile(std::string_view pattern) {
  Glob g;
  g.pattern_ = std::string(pattern);
  Parser p{{}, 0, g.classes_};
  for (std::size_t i = 0; i < pattern.size();) p.chars.push_back(next_code_point(pattern, i));
  std::vector<Token> tokens;
  if (auto r = p.parse_seq(tokens, false); !r) {
    return fail("error parsing glob '" + std::string(pattern) + "': " + r.error().message);
  }
  // An empty pattern has no tokens and counts as literal, matching only the empty text.
  bool literal = true;
  for (const Token& t : tokens) literal = literal && t.kind == TokenKind::Literal;
  Emitter e{g.program_};
  e.emit_seq(tokens);
  e.emit({Op::Match, 0, 0, 0});
  if (literal) {
    // Escapes are gone from the tokens, so the literal form is rebuilt from them.
    std::string text;
    for (const Token& t : tokens) {
      const char32_t c = t.ch;
      if (c < 0x80) {
        text += static_cast<char>(c);
      } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    // A replaced invalid byte in the pattern must not compare equal to itself as raw bytes.
    g.literal_ = text.find("\xEF\xBF\xBD") == std::string::npos;
    // matches compares a literal with pattern_, so that must hold the unescaped text: "a\*b" is
    // stored as "a*b".
    if (g.literal_) g.pattern_ = std::move(text);
  }
  return g;
}

bool Glob::matches(std::string_view text) const {
  if (literal_) return text == pattern_;
  const std::size_t n = program_.size();
  // Two thread lists with a generation mark per instruction keep each step linear.
  std::vector<std::uint32_t> current, next, stack;
  // Zero means never visited, which is why generation starts at 1.
  std::vector<std::uint32_t> mark(n, 0);
  current.reserve(n);
  next.reserve(n);
  std::uint32_t generation = 1;
  // Follows Split and Jump without reading text and lists only the instructions that read a
  // character or accept. The mark keeps an instruction from being listed twice in one step and
  // stops loops of jumps.
  auto add = [&](std::vector<std::uint32_t>& list, std::uint32_t pc) {
    stack.push_back(pc);
    while (!stack.empty()) {
      const std::uint32_t at = stack.back();
      stack.pop_back();
      if (mark[at] == generation) continue;
      mark[at] = generation;
      const Inst& inst = program_[at];
      switch (inst.op) {
        case Op::Split:
          stack.push_back(inst.y);
          stack.push_back(inst.x);
          break;
        case Op::Jump: stack.push_back(inst.x); break;
        case Op::Char:
        case Op::AnyButSlash:
        case Op::AnyChar:
        case Op::Class:
        case Op::Match: list.push_back(at); break;
      }
    }
  };
  add(current, 0);
  std::size_t i = 0;
  while (i < text.size() && !current.empty()) {
    const char32_t c = next_code_point(text, i);
    // A new number makes all marks stale at once, with no need to clear them.
    ++generation;
    next.clear();
    for (std::uint32_t pc : current) {
      const Inst& inst = program_[pc];
      bool step = false;
      switch (inst.op) {
        case Op::Char: step = inst.ch == c; break;
        case Op::AnyButSlash: step = c != '/'; break;
        case Op::AnyChar: step = true; break;
        case Op::Class: step = class_matches(classes_[inst.x], c); break;
        case Op::Split:
        case Op::Jump:
        // A thread at Match ends if text remains, since the whole text has to match. As Match is
        // the last instruction, pc + 1 below stays inside the program.
        case Op::Match: break;
      }
      if (step) add(next, pc + 1);
    }
    std::swap(current, next);
  }
  // Text left over means that all threads died early.
  if (i < text.size()) return false;
  for (std::uint32_t pc : current) {
    if (program_[pc].op == Op::Match) return true;
  }
  return false;
}

Result<PathGlob> PathGlob::compile(std::string_view pattern) {
  PathGlob pg;
  std::string_view body = pattern;
  if (!body.empty() && body.front() == '!') {
    pg.negated_ = true;
    body.remove_prefix(1);
  }
  std::string text(body);
  if (text.size() > 1 && text.back() == '/') {
    pg.dir_only_ = true;
    text.pop_back();
  }
  if (!text.empty() && text.front() == '/') {
    text.erase(0, 1);
  } else if (text.find('/') == std::string::npos && !text.starts_with("**")) {
    // A bare name matches at any depth, as a line of an ignore file does.
    text = "**/" + text;
  }
  auto g = Glob::compile(text);
  // The inner message quotes the rewritten text, so only its reason is kept and the caller's
  // pattern is quoted instead. The last "': " is sought because the pattern may contain one too.
  if (!g)
    return fail("error parsing glob '" + std::string(pattern) +
                "': " + g.error().message.substr(g.error().message.rfind("': ") + 3));
  pg.glob_ = std::move(*g);
  return pg;
}

bool PathGlob::matches(std::string_view relative_path, bool is_dir) const {
  if (dir_only_ && !is_dir) return false;
  return glob_.matches(relative_path);
}

// "!build/" does not reject "build/x" here, since it matches only the directory itself; a walk
// leaves such files out by asking enters_dir first.
bool PathGlob::keeps_file(std::string_view relative_path) const {
  return matches(relative_path, false) != negated_;
}

bool PathGlob::enters_dir(std::string_view relative_path) const {
  return !(negated_ && matches(relative_path, true));
}

}  // namespace libdrov::base::glob
