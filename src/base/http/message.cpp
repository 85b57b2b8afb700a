/*
 * Checks methods, header names and header values byte by byte, and looks headers up by name. A
 * request goes through validate_request, which tests the method first, then hands each header to
 * validate_header and stops at the first failure. Nothing is rewritten and no state is kept
 * between calls.
 */
#include "base/http/message.h"

#include <fmt/format.h>

namespace libdrov::base::http {
namespace {

// Unlike std::tolower this ignores the locale; bytes outside A-Z come back unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// RFC 9110 tchar: the bytes a method or header name may hold.
bool is_token_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
  }
  return false;
}

bool is_token(std::string_view text) {
  // The loop alone would accept an empty name.
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// The text with control and non-ASCII bytes spelled \xNN, so a failure message stays one line.
std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f) {
      out += fmt::format("\\x{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const Header& header : headers) {
    // The view points into `headers`, so it must not outlive that vector or a change to it.
    if (equals_ignore_case(header.name, name)) return header.value;
  }
  return std::nullopt;
}

Result<void> validate_header(std::string_view name, std::string_view value) {
  if (!is_token(name)) return fail(fmt::format("invalid HTTP header name `{}`", printable(name)));
  // Read as unsigned so that bytes from 0x80 up pass; as negative signed chars they would count as
  // below 0x20.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      // The name can be printed raw because it has already passed is_token.
      return fail(
          fmt::format("invalid HTTP header value for `{}`: holds a control character other than tab", name));
    }
  }
  return {};
}

Result<void> validate_request(const Request& request) {
  if (!is_token(request.method))
    return fail(fmt::format("invalid HTTP method `{}`", printable(request.method)));
  for (const Header& header : request.headers) {
    if (auto checked = validate_header(header.name, header.value); !checked) return checked;
  }
  return {};
}

}  // namespace libdrov::base::http
