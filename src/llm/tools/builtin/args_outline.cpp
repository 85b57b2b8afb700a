/*
 * Slices a tool's raw argument text into its top-level keys and values, and measures or decodes
 * one string token. outline_tool_args drives a Walk, whose single position moves forward over the
 * text with any code fence taken off; keys are decoded through string_value_text, values stay
 * undecoded views. That text must therefore outlive the outline. ArgsOutline::value then picks one
 * view, which string_value_chars can count without building the string.
 */
#include "llm/tools/builtin/args_outline.h"

#include "base/json/read.h"
#include "llm/tools/builtin/tool_args.h"

namespace libdrov::llm::tools::builtin {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A one-pass reader over the text: positions only, nothing decoded.
class Walk {
 public:
  explicit Walk(std::string_view text) : text_(text) {}

  // Skips whitespace first, as peek does, so both leave the position on the next significant
  // character.
  bool at_end() {
    skip_space();
    return at_ >= text_.size();
  }
  char peek() {
    skip_space();
    return at_ < text_.size() ? text_[at_] : '\0';
  }
  // Moves on without a bounds check; callers peek first, which also puts the position on the
  // character to drop.
  void eat() { ++at_; }

  // A string from its opening quote to its closing one; none when the text ends inside it.
  std::optional<std::string_view> string() {
    const std::size_t begin = at_;
    for (std::size_t i = at_ + 1; i < text_.size(); ++i) {
      // The character after a backslash is passed over, so in "a\"b" the inner quote does not end
      // the string.
      if (text_[i] == '\\') {
        ++i;
      } else if (text_[i] == '"') {
        at_ = i + 1;
        return text_.substr(begin, at_ - begin);
      }
    }
    // The position has not moved here, since it is set only once the closing quote is found.
    return std::nullopt;
  }

  // Any value: a string, a bracketed value closed within the text, or a scalar up to the next
  // separator.
  std::optional<std::string_view> value() {
    const char first = peek();
    if (first == '"') return string();
    const std::size_t begin = at_;
    if (first == '{' || first == '[') {
      std::size_t depth = 0;
      while (at_ < text_.size()) {
        const char c = text_[at_];
        // Strings are skipped whole so that brackets inside them do not count: in {"a":"}"} only
        // the last brace closes the value.
        if (c == '"') {
          if (!string()) return std::nullopt;
          continue;
        }
        ++at_;
        if (c == '{' || c == '[') ++depth;
        // The first character read is an opening bracket, so depth is at least 1 before any
        // closing one and cannot wrap below zero.
        if ((c == '}' || c == ']') && --depth == 0) return text_.substr(begin, at_ - begin);
      }
      return std::nullopt;
    }
    while (at_ < text_.size() && !is_json_space(text_[at_]) && text_[at_] != ',' && text_[at_] != '}' &&
           text_[at_] != ']')
      ++at_;
    // An empty scalar means a separator stood where a value belongs, which is how [1,,2] is
    // refused.
    if (at_ == begin) return std::nullopt;
    return text_.substr(begin, at_ - begin);
  }

 private:
  void skip_space() {
    while (at_ < text_.size() && is_json_space(text_[at_])) ++at_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                           : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                           : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                                  : 16u;
    if (digit == 16u) return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::string_view> ArgsOutline::value(std::string_view key, std::size_t index) const {
  // The array form ignores the key, and the object form ignores the index.
  if (is_array) return index < elements.size() ? std::optional(elements[index]) : std::nullopt;
  std::optional<std::string_view> found;
  for (const auto& [name, text] : members) {
    if (name != key) continue;
    if (found) return std::nullopt;
    found = text;
  }
  return found;
}

std::optional<ArgsOutline> outline_tool_args(std::string_view raw) {
  Walk walk(code_fence_body(raw));
  ArgsOutline outline;
  const char open = walk.peek();
  if (open != '{' && open != '[') return std::nullopt;
  outline.is_array = open == '[';
  const char close = outline.is_array ? ']' : '}';
  walk.eat();
  while (!walk.at_end() && walk.peek() != close) {
    std::string key;
    if (!outline.is_array) {
      if (walk.peek() != '"') return std::nullopt;
      const auto token = walk.string();
      if (!token) return std::nullopt;
      // Keys are decoded before they are stored, so one written with escapes matches its plain
      // spelling and counts as a duplicate of it.
      auto text = string_value_text(*token);
      if (!text) return std::nullopt;
      key = std::move(*text);
      if (walk.peek() != ':') return std::nullopt;
      walk.eat();
    }
    const auto value = walk.value();
    if (!value) return std::nullopt;
    if (outline.is_array) {
      outline.elements.push_back(*value);
    } else {
      outline.members.emplace_back(std::move(key), *value);
    }
    // Text ending after a complete value is accepted: {"a":1 yields a as 1, while {"a":"x fails in
    // the walk.
    if (walk.at_end()) break;
    if (walk.peek() == ',') {
      // After a trailing comma the loop condition meets the closing bracket and ends, so [1,] has
      // one element.
      walk.eat();
    } else if (walk.peek() != close) {
      return std::nullopt;
    }
  }
  return outline;
}

std::optional<std::size_t> string_value_chars(std::string_view token) {
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return std::nullopt;
  std::size_t chars = 0;
  for (std::size_t i = 1; i + 1 < token.size(); ++chars) {
    const auto c = static_cast<unsigned char>(token[i]);
    if (c != '\\') {
      // A UTF-8 sequence counts at its first byte.
      do ++i;
      while (i + 1 < token.size() && (static_cast<unsigned char>(token[i]) & 0xC0) == 0x80);
      continue;
    }
    // An escape may not use up the closing quote: in "a\" the backslash has only that quote after
    // it, so the token is refused.
    if (i + 2 >= token.size()) return std::nullopt;
    if (token[i + 1] != 'u') {
      i += 2;
      continue;
    }
    const auto unit = hex4(token, i + 2);
    if (!unit) return std::nullopt;
    i += 6;
    // A leading surrogate and the trailing one after it make one character.
    if (*unit >= 0xD800 && *unit <= 0xDBFF && token.compare(i, 2, "\\u") == 0) {
      const auto low = hex4(token, i + 2);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) i += 6;
    }
  }
  return chars;
}

std::optional<std::string> string_value_text(std::string_view token) {
  if (token.empty() || token.front() != '"') return std::nullopt;
  auto value = base::json::parse(token);
  // Strict parsing comes first; control characters are escaped only for a second try when it
  // fails.
  if (!value) value = base::json::parse(escape_control_chars(token));
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace libdrov::llm::tools::builtin
