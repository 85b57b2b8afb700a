/*
 * Reduces an absolute URL to scheme, host and port so that different spellings of one host compare
 * equal. parse_absolute_url cleans the text, splits off scheme and authority, then hands the host
 * to parse_host and the port to parse_port. parse_host chooses between IPv6, an opaque host and a
 * domain; a domain is percent-decoded, turned into ASCII and, if its last label is numeric, read
 * as IPv4. The first failure ends the parse and is passed up unchanged. mask_userinfo stands apart
 * and works by text search alone.
 */
#include "base/url/url.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "base/unicode.h"
#include "base/unicode_decode.h"

namespace libdrov::base::url {
namespace {

std::unexpected<Error> invalid(std::string_view reason) {
  return fail("invalid URL: " + std::string(reason));
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character is_hex accepts. Setting bit 0x20 lower-cases a letter, so "F" and "f" both
// give 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" is special too but has no default port, so it is named here separately.
bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

bool forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// Applied after decoding, so a "%" still present comes from a stray or doubly encoded escape and
// the domain is refused.
bool forbidden_domain_byte(unsigned char c) {
  return forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One part of an IPv4 address in decimal, octal (leading 0) or hexadecimal (0x); none when the
// part is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // "0x" with nothing after it counts as 0, since the loop below then has no digits to reject.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = -1;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    if (radix != 16 && is_digit(c)) digit = c - '0';
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // The cap also keeps the next multiplication within 64 bits, however long the part is.
    if (value > 0xFFFFFFFFFFull) value = 0xFFFFFFFFFFull;  // far past any valid part; stays too big
  }
  return value;
}

// Gives at least one part, even for empty text, so callers may use back() at once. "a." gives "a"
// and an empty part. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (true) {
    const std::size_t dot = text.find('.', at);
    parts.push_back(text.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts;
}

bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] | 0x20) == 'x';
}

Result<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return invalid("IPv4 address with too many parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return invalid("IPv4 part is not a number");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return invalid("IPv4 part out of range");
  }
  // The exponent runs from 32 for a single part down to 8 for four parts. ipv4_number caps its
  // values above 1 << 32, so an overlong number fails here in the one-part case too.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return invalid("IPv4 address out of range");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += ".";
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// Takes the text between the brackets and returns the address with brackets. `piece` is the next
// slot to fill and `compress` the slot just after "::"; the pieces behind it are moved to the end
// once their number is known.
Result<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> pieces{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reads past the end yield a NUL, which is neither a digit, a colon nor a dot, so the lookahead
  // below needs no bounds checks.
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid("IPv6 address begins with a single colon");
    p += 2;
    compress = ++piece;
  }
  while (p < input.size()) {
    if (piece == 8) return invalid("IPv6 address with too many pieces");
    // The colon after a piece is consumed together with that piece, so one found here is the
    // second of a "::". The slot it skips stays zero.
    if (at(p) == ':') {
      if (compress) return invalid("IPv6 address compressed twice");
      ++p;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return invalid("IPv6 address with an empty IPv4 part");
      // Goes back over the digits just read as hexadecimal, because they are the first decimal
      // number of an embedded IPv4 address.
      p -= length;
      // The IPv4 address fills two pieces, so slot 6 is the last at which it can begin.
      if (piece > 6) return invalid("IPv6 address with IPv4 part too late");
      std::size_t seen = 0;
      while (p < input.size()) {
        std::optional<std::uint32_t> v4;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return invalid("IPv6 address with a bad IPv4 part");
          }
        }
        if (!is_digit(at(p))) return invalid("IPv6 address with a bad IPv4 part");
        while (is_digit(at(p))) {
          const std::uint32_t digit = static_cast<std::uint32_t>(at(p) - '0');
          if (!v4) {
            v4 = digit;
          } else if (*v4 == 0) {
            return invalid("IPv6 address with a bad IPv4 part");
          } else {
            *v4 = *v4 * 10 + digit;
          }
          if (*v4 > 255) return invalid("IPv6 address with a bad IPv4 part");
          ++p;
        }
        // Two decimal numbers share a piece: 127 and then 0 make 0x7F00. The slot advances after
        // the second and fourth number.
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + *v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return invalid("IPv6 address with a bad IPv4 part");
      break;
    }
    if (at(p) == ':') {
      ++p;
      // Only a single trailing colon ends here; in "1::" the second colon is still unread, and the
      // next round takes it as compression.
      if (p >= input.size()) return invalid("IPv6 address ends with a colon");
    } else if (p < input.size()) {
      return invalid("IPv6 address with an invalid character");
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first. For "1::2", compress is 2 and piece
    // is 3, so one swap exchanges slots 2 and 7 and leaves 1 in slot 0, 2 in slot 7 and zeros
    // between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid("IPv6 address with too few pieces");
  }
  // The longest run of two or more zero pieces is written as "::".
  std::size_t best_start = 8, best_len = 0;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // The strict comparison keeps the first of equally long runs: 1:0:0:2:0:0:3:4 is written as
    // "1::2:0:0:3:4".
    if (j - i > best_len && j - i > 1) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // After an earlier piece one colon is already written, so one more completes the "::"; at
      // the start both are needed.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string hex;
    std::uint16_t v = pieces[i];
    do {
      hex.insert(hex.begin(), kHex[v & 0xF]);
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v != 0);
    out += hex;
    if (i != 7) out += ":";
  }
  out += "]";
  return out;
}

// Domain to ASCII: ASCII letters lower-cased; a label with other characters lower-cased and
// written as "xn--" Punycode. Ideographic full stops separate labels as dots do.
Result<std::string> domain_to_ascii(std::string_view domain) {
  // Checked first because the percent-decoded bytes can be anything, and the loop below decodes
  // them as UTF-8.
  if (!unicode::is_valid_utf8(domain)) return invalid("host is not valid UTF-8");
  std::string lowered = unicode::to_lower(domain);
  std::string out;
  std::u32string label;
  bool label_ascii = true;
  // Writes the collected label and resets the state for the next one. ASCII labels bypass
  // punycode_encode, which would add a hyphen to them. It returns false when the encoder
  // overflows.
  const auto finish_label = [&]() -> bool {
    if (label_ascii) {
      for (char32_t c : label) out.push_back(static_cast<char>(c));
    } else {
      auto encoded = punycode_encode(label);
      if (!encoded) return false;
      out += "xn--" + *encoded;
    }
    label.clear();
    label_ascii = true;
    return true;
  };
  std::size_t i = 0;
  while (i < lowered.size()) {
    const unicode::Decoded d = unicode::decode_at(lowered, i);
    i += d.length;
    const char32_t c = d.code_point;
    if (c == U'.' || c == U'\u3002' || c == U'\uFF0E' || c == U'\uFF61') {
      if (!finish_label()) return invalid("host label too long");
      out.push_back('.');
      continue;
    }
    if (c >= 0x80) label_ascii = false;
    label.push_back(c);
  }
  if (!finish_label()) return invalid("host label too long");
  return out;
}

// Brackets are looked at before `special`, so IPv6 addresses are accepted under any scheme. Other
// hosts of non-special schemes keep their case and are not percent-decoded.
Result<std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return invalid("unclosed IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    std::string out;
    for (unsigned char c : input) {
      if (c != '%' && forbidden_host_byte(c)) return invalid("forbidden host code point");
      // Control characters not refused above, DEL and non-ASCII bytes are written as %XX, so the
      // result is printable ASCII.
      if (c < 0x20 || c >= 0x7F) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
    return out;
  }
  // Decoding comes before the forbidden-byte check, so an encoded delimiter cannot slip through:
  // "a%2Fb" becomes "a/b" and is refused, while "ex%61mple.com" becomes "example.com".
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::unexpected(ascii.error());
  if (ascii->empty()) return invalid("empty host");
  for (unsigned char c : *ascii) {
    if (forbidden_domain_byte(c)) return invalid("forbidden domain code point");
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

Result<std::optional<std::uint16_t>> parse_port(std::string_view text, std::string_view scheme) {
  if (text.empty()) return std::optional<std::uint16_t>{};
  std::uint32_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return invalid("invalid port");
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked at each digit, so `value` stays far below the 32-bit limit however long the text is.
    if (value > 65535) return invalid("port out of range");
  }
  const auto port = static_cast<std::uint16_t>(value);
  // A scheme without a default yields an empty optional, which equals no port, so its port is
  // kept.
  if (default_port(scheme) == port) return std::optional<std::uint16_t>{};
  return std::optional<std::uint16_t>{port};
}

}  // namespace

Result<AbsoluteUrl> parse_absolute_url(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // `rest`, `authority` and `host_text` below are views into this string; what goes into the
  // result is copied out of it.
  std::string text;
  text.reserve(input.size());
  for (char c : input) {
    // Removed everywhere, even inside the scheme or host: a line break within "ht tp" or "exam
    // ple" style splits disappears before anything is parsed.
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }
  if (text.empty() || !is_alpha(text[0])) return invalid("relative URL without a base");
  std::size_t colon = 1;
  while (colon < text.size() && (is_alpha(text[colon]) || is_digit(text[colon]) || text[colon] == '+' ||
                                 text[colon] == '-' || text[colon] == '.')) {
    ++colon;
  }
  if (colon >= text.size() || text[colon] != ':') return invalid("relative URL without a base");
  AbsoluteUrl url;
  url.scheme = unicode::to_ascii_lower(std::string_view(text).substr(0, colon));
  std::string_view rest = std::string_view(text).substr(colon + 1);
  const bool special = is_special(url.scheme);
  // Captures `special`, so a backslash separates only in special schemes: "http:\\a" has host "a",
  // while "foo:\\a" has none.
  const auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  if (url.scheme == "file") {
    if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1])) {
      url.host = "";
      return url;
    }
    rest.remove_prefix(2);
    // A colon or "@" stays in the host text, and parse_host refuses it, so file URLs take neither
    // port nor user name.
    const std::size_t end = rest.find_first_of("/\\?#");
    const std::string_view host_text = rest.substr(0, end);
    if (host_text.empty()) {
      url.host = "";
      return url;
    }
    auto host = parse_host(host_text, true);
    if (!host) return std::unexpected(host.error());
    url.host = *host == "localhost" ? std::string() : *host;
    return url;
  }

  if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    return url;
  }
  const std::size_t end = special ? rest.find_first_of("/\\?#") : rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return invalid("credentials without a host");
  }
  std::size_t port_colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    // Colons within brackets belong to an IPv6 address; in "[::1]:80" only the one after "]"
    // starts the port.
    if (authority[i] == ':' && !in_brackets) {
      port_colon = i;
      break;
    }
  }
  const std::string_view host_text = authority.substr(0, port_colon);
  if (host_text.empty()) {
    if (special) return invalid("empty host");
    if (port_colon != std::string_view::npos) return invalid("port without a host");
    url.host = "";
    return url;
  }
  auto host = parse_host(host_text, special);
  if (!host) return std::unexpected(host.error());
  url.host = std::move(*host);
  if (port_colon != std::string_view::npos) {
    auto port = parse_port(authority.substr(port_colon + 1), url.scheme);
    if (!port) return std::unexpected(port.error());
    url.port = *port;
  }
  return url;
}

// Writes the ASCII characters, a hyphen if there were any, then each other character as a
// variable-length number, in order of code point. "bücher" gives "bcher-kva". An all-ASCII label
// would get a trailing hyphen ("abc-").
std::optional<std::string> punycode_encode(std::u32string_view label) {
  constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  const auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  // Sets the digit thresholds for the next number from the size of the last delta. The first delta
  // is damped much more strongly: 745 with 6 points gives 745 / 700 = 1, then 36 * 1 / 39 = 0.
  const auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
      delta /= kBase - kTMin;
      k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
  };
  std::string out;
  for (char32_t c : label) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
  }
  const std::uint32_t basic = static_cast<std::uint32_t>(out.size());
  std::uint32_t handled = basic;
  if (basic > 0) out.push_back('-');
  std::uint32_t n = 0x80, delta = 0, bias = 72;
  while (handled < label.size()) {
    // Finds the smallest code point not yet written. One exists, because `handled` is still below
    // the label's length.
    std::uint32_t m = 0xFFFFFFFF;
    for (char32_t c : label) {
      if (c >= n && c < m) m = c;
    }
    const std::uint64_t step = static_cast<std::uint64_t>(m - n) * (handled + 1);
    // Compared in 64 bits before adding, so overflow is found before `delta` can wrap.
    if (step > 0xFFFFFFFFull - delta) return std::nullopt;
    delta += static_cast<std::uint32_t>(step);
    n = m;
    for (char32_t c : label) {
      // Each smaller character is a position the decoder steps over. A result of 0 after the
      // increment means the counter wrapped.
      if (c < n && ++delta == 0) return std::nullopt;
      if (c != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = kBase;; k += kBase) {
        // For "bücher" delta is 124 * 6 + 1 = 745 and bias 72. Threshold 1 gives digit 10 ("k")
        // and leaves 21, then digit 21 ("v") and leaves 0; the next threshold is 26, so the final
        // digit is 0 ("a").
        const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
        if (q < t) break;
        out.push_back(digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

std::string mask_userinfo(std::string_view text) {
  // Besides the URL delimiters, these are characters that close an address in running text, so an
  // "@" later in the sentence is not taken for part of it.
  constexpr std::string_view kAuthorityEnds = "/?# \t\r\n)\"'";
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const auto scheme_end = text.find("://", at);
    if (scheme_end == std::string_view::npos) break;
    const auto start = scheme_end + 3;
    auto end = text.find_first_of(kAuthorityEnds, start);
    if (end == std::string_view::npos) end = text.size();
    const auto sign = text.substr(start, end - start).rfind('@');
    out += text.substr(at, start - at);
    if (sign != std::string_view::npos) out += "***";
    at = sign == std::string_view::npos ? start : start + sign;
  }
  out += text.substr(at);
  return out;
}

}  // namespace libdrov::base::url
