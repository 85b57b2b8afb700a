/*
 * Encodes bytes as %XX and back, and builds the conversion between local paths and file URIs on
 * those two steps. percent_encode leaves the choice of literal bytes to a caller's predicate;
 * file_uri passes path_byte, so slashes stay as separators. file_uri_path goes the other way: it
 * checks scheme, authority and delimiters on the raw text and decodes last.
 */
#include "base/url/percent_encoding.h"

namespace libdrov::base::url {
namespace {

int hex_value(char h) {
  if (h >= '0' && h <= '9') return h - '0';
  if (h >= 'a' && h <= 'f') return h - 'a' + 10;
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  return -1;
}

bool path_byte(unsigned char c) { return is_unreserved(c) || c == '~' || c == '/'; }

}  // namespace

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// `keep` is asked first, so `blank` matters only when `keep` refuses the space.
std::string percent_encode(std::string_view text, bool (*keep)(unsigned char), std::optional<char> blank) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The bytes are read as unsigned so that c >> 4 stays within 0 to 15; a negative char would
  // index before kHex. 0xE9 becomes "%E9".
  for (const unsigned char c : text) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && blank) {
      out += *blank;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text, bool plus_as_blank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_as_blank) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // Steps over the two digits, so decoded output is not decoded again: "%2541" gives "%41".
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string file_uri(std::string_view absolute_path) {
  return "file://" + percent_encode(absolute_path, path_byte, {});
}

std::optional<std::string> file_uri_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file:";
  if (uri.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = uri[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return std::nullopt;
  }
  std::string_view rest = uri.substr(kScheme.size());
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view authority = rest.substr(0, slash);
    if (!authority.empty() && authority != "localhost") return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/') || rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  std::string path = percent_decode(rest);
  // std::string can hold a NUL byte, but a C file call would end the path there.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace libdrov::base::url
