#include "llm/tools/builtin/shell_word.h"

#include <cstdint>
#include <utility>

#include "base/unicode.h"

namespace libdrov::llm::tools::builtin {

bool starts_expansion(char next) {
  return (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9') ||
         next == '_' || next == '{' || next == '[' || next == '@' || next == '*' || next == '#' ||
         next == '?' || next == '-' || next == '$' || next == '!';
}

bool is_pattern(std::string_view unquoted) {
  if (unquoted.find_first_of("*?") != std::string_view::npos) return true;
  const std::size_t bracket = unquoted.find('[');
  if (bracket != std::string_view::npos && unquoted.find(']', bracket + 1) != std::string_view::npos)
    return true;
  const std::size_t open = unquoted.find('{');
  if (open == std::string_view::npos) return false;
  const std::size_t close = unquoted.find('}', open + 1);
  if (close == std::string_view::npos) return false;
  const std::string_view inside = unquoted.substr(open + 1, close - open - 1);
  return inside.find(',') != std::string_view::npos || inside.find("..") != std::string_view::npos;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::size_t decode_ansi_escape(std::string_view s, std::size_t at, std::string& out) {
  std::size_t i = at + 1;
  if (i >= s.size()) {
    out += '\\';
    return i;
  }
  const char c = s[i++];
  const auto number = [&](int base, std::size_t most) {
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; digits < most && i < s.size(); ++digits, ++i) {
      const int d = hex_value(s[i]);
      if (d < 0 || d >= base) break;
      value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
    }
    return std::pair{value, digits};
  };
  switch (c) {
    case 'a': out += '\a'; return i;
    case 'b': out += '\b'; return i;
    case 'e':
    case 'E': out += '\x1b'; return i;
    case 'f': out += '\f'; return i;
    case 'n': out += '\n'; return i;
    case 'r': out += '\r'; return i;
    case 't': out += '\t'; return i;
    case 'v': out += '\v'; return i;
    case '\\':
    case '\'':
    case '"':
    case '?': out += c; return i;
    case 'c':
      if (i < s.size()) {
        out += static_cast<char>(s[i++] & 0x1f);
        return i;
      }
      break;
    case 'x':
    case 'u':
    case 'U': {
      const auto [value, digits] = number(16, c == 'x' ? 2 : c == 'u' ? 4 : 8);
      if (digits == 0) break;
      if (c == 'x') {
        out += static_cast<char>(value);
      } else if (!base::unicode::append_utf8(out, value)) {
        out.append(s.substr(at, i - at));
      }
      return i;
    }
    default:
      if (c >= '0' && c <= '7') {
        --i;
        const auto [value, digits] = number(8, 3);
        out += static_cast<char>(value & 0xff);
        return i;
      }
      break;
  }
  out += '\\';
  out += c;
  return i;
}

}  // namespace libdrov::llm::tools::builtin
