#include "base/http/body_text.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/unicode.h"

namespace libdrov::base::http {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_utf8_label(std::string_view label) {
  return label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8";
}

// The labels browsers read as windows-1252, whose bytes 0x80-0x9F are printable there.
bool is_latin1_label(std::string_view label) {
  static constexpr std::array<std::string_view, 14> kLabels = {
      "ascii", "us-ascii", "iso-8859-1", "iso8859-1",  "iso_8859-1", "iso88591", "latin1",
      "l1",    "cp819",    "ibm819",     "iso-ir-100", "cp1252",     "x-cp1252", "windows-1252"};
  for (std::string_view known : kLabels) {
    if (label == known) return true;
  }
  return false;
}

// The labels browsers read as UTF-16LE, and "utf16". iconv takes some of them for UCS-2, which
// refuses the surrogate pairs of every character past U+FFFF, and does not know others; its
// "UTF-16" takes the platform's default order and looks for a byte-order mark again after every
// unit it skips.
bool is_utf16le_label(std::string_view label) {
  static constexpr std::array<std::string_view, 7> kLabels = {
      "utf-16", "utf16", "ucs-2", "unicode", "csunicode", "iso-10646-ucs-2", "unicodefeff"};
  for (std::string_view known : kLabels) {
    if (label == known) return true;
  }
  return false;
}

// "unicodefffe", which browsers read as UTF-16BE; iconv does not know it.
bool is_utf16be_label(std::string_view label) { return label == "unicodefffe"; }

struct Converter {
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  explicit Converter(const char* from) : cd(::iconv_open("UTF-8", from)) {}
  ~Converter() {
    if (ok()) ::iconv_close(cd);
  }
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// The size of `text` written in `encoding`, or none when iconv cannot write it.
std::optional<std::size_t> encoded_size(const char* encoding, std::string_view text) {
  const iconv_t cd = ::iconv_open(encoding, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::array<char, 32> buffer;
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* to = buffer.data();
  std::size_t to_left = buffer.size();
  const bool done = ::iconv(cd, &in, &in_left, &to, &to_left) != static_cast<std::size_t>(-1) &&
                    ::iconv(cd, nullptr, nullptr, &to, &to_left) != static_cast<std::size_t>(-1);
  ::iconv_close(cd);
  if (!done) return std::nullopt;
  return buffer.size() - to_left;
}

// The bytes of one code unit of `encoding`: what a sequence that does not convert is skipped by,
// so that the text after it is read in step (a lone surrogate of UTF-16 is two bytes). Taken from
// iconv, as what a second "A" adds to the text (which leaves out a byte-order mark written
// first): every name iconv knows for a wide encoding ("unicodebig", "wchar_t", ...) is covered.
std::size_t unit_bytes(const char* encoding) {
  const auto one = encoded_size(encoding, "A");
  const auto two = encoded_size(encoding, "AA");
  if (!one || !two || *two <= *one || *two - *one > 4) return 1;
  return *two - *one;
}

// `bytes` from the encoding of `converter` to UTF-8; a code unit of `unit` bytes that does not
// convert becomes U+FFFD.
std::string convert(Converter& converter, std::string_view bytes, std::size_t unit) {
  std::string out;
  std::array<char, 16384> buffer;
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* to = buffer.data();
    std::size_t to_left = buffer.size();
    const std::size_t rc = ::iconv(converter.cd, &in, &in_left, &to, &to_left);
    const int error = errno;
    out.append(buffer.data(), buffer.size() - to_left);
    if (rc != static_cast<std::size_t>(-1)) continue;
    if (error == E2BIG) continue;
    out += kReplacement;
    if (error != EILSEQ) break;  // EINVAL: the text ends inside a sequence
    const std::size_t skipped = std::min(unit, in_left);
    in += skipped;
    in_left -= skipped;
    ::iconv(converter.cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

}  // namespace

std::optional<std::string> content_type_charset(std::string_view content_type) {
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    std::string_view rest = content_type.substr(at + 1);
    const std::size_t next = rest.find(';');
    std::string_view parameter = unicode::trim(rest.substr(0, next));
    at = next == std::string_view::npos ? next : at + 1 + next;
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (!unicode::eq_ignore_ascii_case(unicode::trim(parameter.substr(0, equals)), "charset")) continue;
    std::string_view value = unicode::trim(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  const char* encoding = nullptr;
  if (body.starts_with("\xEF\xBB\xBF")) return unicode::from_utf8_lossy(body.substr(3));
  if (body.starts_with("\xFF\xFE")) {
    encoding = "UTF-16LE";
    body.remove_prefix(2);
  } else if (body.starts_with("\xFE\xFF")) {
    encoding = "UTF-16BE";
    body.remove_prefix(2);
  }
  std::string label;
  if (encoding == nullptr) {
    label = unicode::to_ascii_lower(content_type_charset(content_type).value_or("utf-8"));
    // An empty name would make iconv use the process locale's character set.
    if (label.empty() || is_utf8_label(label)) return unicode::from_utf8_lossy(body);
    if (is_latin1_label(label)) {
      encoding = "WINDOWS-1252";
    } else if (is_utf16le_label(label)) {
      encoding = "UTF-16LE";
    } else if (is_utf16be_label(label)) {
      encoding = "UTF-16BE";
    } else {
      encoding = label.c_str();
    }
  }
  Converter converter(encoding);
  if (!converter.ok()) return unicode::from_utf8_lossy(body);
  // Some of iconv's encodings (UCS-4, wchar_t) pass a value past U+10FFFF on as bytes that are no
  // UTF-8; what leaves here is always valid.
  return unicode::from_utf8_lossy(convert(converter, body, unit_bytes(encoding)));
}

std::string decode_body_text(std::string_view body, const Headers& headers) {
  return decode_body_text(body, find_header(headers, "content-type").value_or(""));
}

}  // namespace libdrov::base::http
