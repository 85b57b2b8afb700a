/*
 * Reads JSON text in memory through one forward-moving index_, giving callers pieces to pull
 * (keys, elements, strings, numbers) or skipping a whole value. Failures come back as
 * std::unexpected and index_ is not rewound, so a cursor that has failed stands wherever the fault
 * was met. What was consumed before failing decides the reported place: error() names the last
 * byte eaten and peek_error() the next one, so moving an eat() across a check changes the column.
 * Object readers alternate next_key, the string, object_colon and the value, then close with
 * end_object; arrays pair next_element with end_array in the same way.
 */
#include "base/json/cursor.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/unicode.h"

namespace libdrov::base::json {
namespace {

// Bytes that end the fast scan inside a string: the quote, the backslash and control characters.
constexpr std::array<bool, 256> kStringStop = [] {
  // Bytes from 0x80 up stay false, so non-ASCII text passes at full speed and its validity is
  // judged later from `high`. 0x7F is not a stop either.
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

// Index of the first byte at or after `i` that ends the fast scan (or text.size()), reading
// eight bytes at a time where it can. `high` collects the bytes passed over, so the caller knows
// whether any of them was non-ASCII.
std::size_t scan_plain(std::string_view text, std::size_t i, std::uint64_t& high) {
  // Multiplying kOnes by a byte value repeats that byte in all eight lanes; kHighs picks the top
  // bit of each lane.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // Nonzero when some byte of v is zero. XOR with a repeated character turns matching bytes into
  // zeros, so this also finds quotes and backslashes. A borrow can flag a wrong lane, but only
  // above a real match, so the yes or no is right even where the lane is not.
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  // Needs i <= text.size(); a larger i would wrap the unsigned subtraction and read past the end.
  while (text.size() - i >= 8) {
    std::uint64_t word = 0;
    // memcpy allows any alignment. Byte order does not matter, as the word is only asked whether
    // it holds a stop, not where.
    std::memcpy(&word, text.data() + i, sizeof word);
    // A byte below 0x20 among ASCII bytes, a quote or a backslash stops the word scan; the
    // byte-wise loop below then finds exactly where.
    const std::uint64_t control = (word - kOnes * 0x20) & ~word & kHighs;
    if (control | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) break;
    high |= word;
    i += 8;
  }
  while (i < text.size() && !kStringStop[static_cast<unsigned char>(text[i])]) {
    high |= static_cast<unsigned char>(text[i]);
    ++i;
  }
  return i;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Writes cp as one to four UTF-8 bytes, e.g. 0x20AC becomes E2 82 AC. It does not refuse
// surrogates; parse_escape has to keep them out, because parse_string skips the UTF-8 check when
// the raw text was ASCII.
void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Would `value * 10 + digit` exceed `limit`? (serde_json's overflow check.)
template <typename T>
bool overflows(T value, T digit, T limit) {
  // Compares before multiplying, so the test itself cannot overflow. For the 64-bit maximum
  // 18446744073709551615, value 1844674407370955161 still takes digit 5 but not 6.
  return value >= limit / 10 && (value > limit / 10 || digit > limit % 10);
}

}  // namespace

// The views point at string literals, so they stay valid for the whole program. The switch has no
// default, which lets a compiler warn when an enumerator is added without a text.
std::string_view error_text(ErrorCode code) {
  switch (code) {
    case ErrorCode::EofWhileParsingList: return "EOF while parsing a list";
    case ErrorCode::EofWhileParsingObject: return "EOF while parsing an object";
    case ErrorCode::EofWhileParsingString: return "EOF while parsing a string";
    case ErrorCode::EofWhileParsingValue: return "EOF while parsing a value";
    case ErrorCode::ExpectedColon: return "expected `:`";
    case ErrorCode::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case ErrorCode::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case ErrorCode::ExpectedSomeIdent: return "expected ident";
    case ErrorCode::ExpectedSomeValue: return "expected value";
    case ErrorCode::InvalidEscape: return "invalid escape";
    case ErrorCode::InvalidNumber: return "invalid number";
    case ErrorCode::NumberOutOfRange: return "number out of range";
    case ErrorCode::InvalidUnicodeCodePoint: return "invalid unicode code point";
    case ErrorCode::ControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case ErrorCode::KeyMustBeAString: return "key must be a string";
    case ErrorCode::LoneLeadingSurrogateInHexEscape: return "lone leading surrogate in hex escape";
    case ErrorCode::TrailingComma: return "trailing comma";
    case ErrorCode::TrailingCharacters: return "trailing characters";
    case ErrorCode::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case ErrorCode::RecursionLimitExceeded: return "recursion limit exceeded";
  }
  return "unknown error";
}

std::string ReadError::text() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " +
         std::to_string(position->column);
}

Cursor::Cursor(std::string_view text, std::size_t depth_limit) : text_(text), depth_limit_(depth_limit) {}

// Consumes the whitespace but not the byte it returns, so a following peek_error() names that
// byte. Just the four JSON whitespace characters are skipped; any other byte is returned for the
// caller to judge.
std::optional<unsigned char> Cursor::peek_non_ws() {
  while (index_ < text_.size()) {
    const unsigned char c = static_cast<unsigned char>(text_[index_]);
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++index_;
  }
  return std::nullopt;
}

std::optional<unsigned char> Cursor::peek() const {
  if (index_ < text_.size()) return static_cast<unsigned char>(text_[index_]);
  return std::nullopt;
}

// Does nothing at the end of the text, which keeps index_ <= text_.size(); the subtraction in
// decode_hex_escape relies on that.
void Cursor::eat() {
  if (index_ < text_.size()) ++index_;
}

std::optional<unsigned char> Cursor::next() {
  if (index_ < text_.size()) return static_cast<unsigned char>(text_[index_++]);
  return std::nullopt;
}

// The end of the text and a real NUL byte both give 0. That is fine for tests such as is_digit;
// where the end needs its own error, use peek().
unsigned char Cursor::peek_or_null() const {
  return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : 0;
}

Position Cursor::position_of(std::size_t index) const {
  index = std::min(index, text_.size());
  if (index < known_index_) {
    // A step back on the known line (position() after peek_position()) keeps what is known;
    // further back, counting starts again from the start.
    if (index >= known_line_start_) return Position{known_line_, index - known_line_start_};
    known_index_ = 0;
    known_line_ = 1;
    known_line_start_ = 0;
  }
  // Only newlines before `index` count, so an index just past a newline is column 0 of the next
  // line.
  for (std::size_t feed = text_.find('\n', known_index_); feed < index; feed = text_.find('\n', feed + 1)) {
    ++known_line_;
    known_line_start_ = feed + 1;
  }
  known_index_ = index;
  return Position{.line = known_line_, .column = index - known_line_start_};
}

Position Cursor::position() const { return position_of(index_); }

// Counts the next byte as if it were already read; at the end of the text there is none, and the
// result equals position().
Position Cursor::peek_position() const { return position_of(std::min(text_.size(), index_ + 1)); }

ReadError Cursor::error(ErrorCode code) const { return ReadError{std::string(error_text(code)), position()}; }

ReadError Cursor::peek_error(ErrorCode code) const {
  return ReadError{std::string(error_text(code)), peek_position()};
}

// Keeps a position that is already there, since it was taken closer to the fault, and fills in the
// current one otherwise.
ReadError Cursor::fix_position(ReadError e) const {
  if (!e.position) e.position = position();
  return e;
}

ReadResult<std::uint16_t> Cursor::decode_hex_escape() {
  if (text_.size() - index_ < 4) {
    // A cut-off escape moves to the end first, so the error is placed at the end of the text and
    // not at the escape.
    index_ = text_.size();
    return std::unexpected(error(ErrorCode::EofWhileParsingString));
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    const int v = hex_value(static_cast<unsigned char>(text_[index_]));
    // Consumed before the check so that error() names the bad digit itself.
    ++index_;
    if (v < 0) return std::unexpected(error(ErrorCode::InvalidEscape));
    n = static_cast<std::uint16_t>((n << 4) + v);
  }
  return n;
}

// Called with the backslash consumed; appends the decoded character to `out`. On failure `out` may
// hold a partial string, which parse_string discards.
ReadResult<void> Cursor::parse_escape(std::string& out) {
  const auto ch = next();
  if (!ch) return std::unexpected(error(ErrorCode::EofWhileParsingString));
  switch (*ch) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return std::unexpected(error(ErrorCode::InvalidEscape));
  }
  const auto n1 = decode_hex_escape();
  if (!n1) return std::unexpected(n1.error());
  // A trailing surrogate cannot come first.
  if (*n1 >= 0xDC00 && *n1 <= 0xDFFF) {
    return std::unexpected(error(ErrorCode::LoneLeadingSurrogateInHexEscape));
  }
  // Outside the surrogate range one escape is a whole code point.
  if (*n1 < 0xD800 || *n1 > 0xDBFF) {
    append_code_point(out, *n1);
    return {};
  }
  // A leading surrogate must be followed by `\u` and a trailing one; the byte that breaks the
  // pair is consumed before failing, so the position names it.
  for (const unsigned char expected : {'\\', 'u'}) {
    const auto c = peek();
    if (!c) return std::unexpected(error(ErrorCode::EofWhileParsingString));
    eat();
    if (*c != expected) return std::unexpected(error(ErrorCode::UnexpectedEndOfHexEscape));
  }
  const auto n2 = decode_hex_escape();
  if (!n2) return std::unexpected(n2.error());
  if (*n2 < 0xDC00 || *n2 > 0xDFFF) {
    return std::unexpected(error(ErrorCode::LoneLeadingSurrogateInHexEscape));
  }
  // Each half carries ten bits. For D83D DE00: 0x3D << 10 is 0xF400, or-ed with 0x200 gives
  // 0xF600, plus 0x10000 is 0x1F600.
  append_code_point(out, ((static_cast<std::uint32_t>(*n1 - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000);
  return {};
}

// Starts after the opening quote, which the caller must have eaten, and consumes the closing one.
// Raw runs are copied in one piece from `start`, escapes are decoded between them.
ReadResult<std::string> Cursor::parse_string() {
  std::string out;
  std::size_t start = index_;
  // Gathers over all runs of the string and is not reset after an escape, so one non-ASCII byte
  // anywhere triggers the check at the end.
  std::uint64_t high = 0;
  for (;;) {
    index_ = scan_plain(text_, index_, high);
    if (index_ == text_.size()) return std::unexpected(error(ErrorCode::EofWhileParsingString));
    switch (text_[index_]) {
      case '"': {
        out.append(text_.substr(start, index_ - start));
        ++index_;
        // Input that is not UTF-8 fails once the whole string is read, as serde_json's
        // from_slice does. Escapes only ever add valid UTF-8, so raw ASCII needs no check.
        if ((high & 0x8080808080808080ULL) != 0 && !unicode::is_valid_utf8(out)) {
          return std::unexpected(error(ErrorCode::InvalidUnicodeCodePoint));
        }
        return out;
      }
      case '\\': {
        out.append(text_.substr(start, index_ - start));
        ++index_;
        if (auto r = parse_escape(out); !r) return std::unexpected(r.error());
        // The next raw run begins after the escape; without this the escape's source text would be
        // copied too.
        start = index_;
        break;
      }
      default: ++index_; return std::unexpected(error(ErrorCode::ControlCharacterWhileParsingString));
    }
  }
}

ReadResult<void> Cursor::ignore_string() {
  std::uint64_t high = 0;
  for (;;) {
    index_ = scan_plain(text_, index_, high);
    if (index_ == text_.size()) return std::unexpected(error(ErrorCode::EofWhileParsingString));
    switch (text_[index_]) {
      case '"': ++index_; return {};
      case '\\': {
        ++index_;
        const auto ch = next();
        if (!ch) return std::unexpected(error(ErrorCode::EofWhileParsingString));
        switch (*ch) {
          case '"':
          case '\\':
          case '/':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't': break;
          case 'u':
            if (auto r = decode_hex_escape(); !r) return std::unexpected(r.error());
            break;
          default: return std::unexpected(error(ErrorCode::InvalidEscape));
        }
        break;
      }
      // Unlike parse_string, the control character is not consumed before failing.
      default: return std::unexpected(error(ErrorCode::ControlCharacterWhileParsingString));
    }
  }
}

// Expects index_ on the minus sign or first digit and stops at the first byte that cannot continue
// the number. Whole numbers that fit become Unsigned or Signed; a point, an exponent or an integer
// too large makes a Float.
ReadResult<Number> Cursor::parse_number() {
  const std::size_t start = index_;
  bool positive = true;
  if (peek() == '-') {
    eat();
    positive = false;
  }
  // The control flow follows serde_json's parse_integer / parse_decimal / parse_exponent, whose
  // significand bookkeeping decides some failures and their positions; the value itself is
  // converted from the text with from_chars, which rounds correctly.
  const auto first = next();
  if (!first) return std::unexpected(error(ErrorCode::EofWhileParsingValue));
  std::uint64_t significand = 0;
  bool is_float = false;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (*first == '0') {
    // A leading zero must stand alone: "01" fails, with the position on the 1.
    if (is_digit(peek_or_null())) return std::unexpected(peek_error(ErrorCode::InvalidNumber));
  } else if (*first >= '1' && *first <= '9') {
    significand = *first - '0';
    while (is_digit(peek_or_null())) {
      const std::uint64_t digit = peek_or_null() - '0';
      if (overflows(significand, digit, kMax)) {
        // An integer past 64 bits, such as 18446744073709551616, is kept as a float. The remaining
        // digits are passed over here, and to_double reads them again from the text.
        is_float = true;
        while (is_digit(peek_or_null())) eat();
        break;
      }
      eat();
      significand = significand * 10 + digit;
    }
  } else {
    return std::unexpected(error(ErrorCode::InvalidNumber));
  }

  if (peek_or_null() == '.') {
    is_float = true;
    eat();
    // A point takes at least one digit after it. (serde_json asks whether its count of digits
    // dropped and digits after the point moved, which misreads a long integer's point: the two
    // can cancel out, or the dropped ones stand in for a missing fraction.)
    bool fraction_digit = false;
    while (is_digit(peek_or_null())) {
      fraction_digit = true;
      const std::uint64_t digit = peek_or_null() - '0';
      // Digits beyond the significand's room may be dropped, since for floats it only serves to
      // tell zero from nonzero when the exponent overflows.
      if (overflows(significand, digit, kMax)) {
        while (is_digit(peek_or_null())) eat();
        break;
      }
      eat();
      significand = significand * 10 + digit;
    }
    if (!fraction_digit) {
      // "1.x" is an invalid number, while "1." at the end of the text is an unexpected end.
      if (peek()) return std::unexpected(peek_error(ErrorCode::InvalidNumber));
      return std::unexpected(peek_error(ErrorCode::EofWhileParsingValue));
    }
  }

  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    is_float = true;
    eat();
    bool positive_exp = true;
    if (peek_or_null() == '+') {
      eat();
    } else if (peek_or_null() == '-') {
      eat();
      positive_exp = false;
    }
    const auto e0 = next();
    if (!e0) return std::unexpected(error(ErrorCode::EofWhileParsingValue));
    if (!is_digit(*e0)) return std::unexpected(error(ErrorCode::InvalidNumber));
    std::int32_t exp = *e0 - '0';
    while (is_digit(peek_or_null())) {
      const std::int32_t digit = peek_or_null() - '0';
      // Eaten before the overflow test, unlike the mantissa digits, so a NumberOutOfRange error
      // names the digit that went too far.
      eat();
      if (overflows(exp, digit, std::numeric_limits<std::int32_t>::max())) {
        // An exponent past 32 bits: infinity is refused, everything else is a zero.
        if (significand != 0 && positive_exp) return std::unexpected(error(ErrorCode::NumberOutOfRange));
        while (is_digit(peek_or_null())) eat();
        Number n;
        n.kind = Number::Kind::Float;
        n.f = positive ? 0.0 : -0.0;
        return n;
      }
      exp = exp * 10 + digit;
    }
  }

  Number n;
  if (!is_float) {
    if (positive) {
      n.kind = Number::Kind::Unsigned;
      n.u = significand;
    } else if (significand == 0 || significand > static_cast<std::uint64_t>(1) << 63) {
      // "-0" and integers below i64's range are floats.
      n.kind = Number::Kind::Float;
      n.f = -static_cast<double>(significand);
    } else {
      n.kind = Number::Kind::Signed;
      // Negating while unsigned avoids signed overflow at the lowest value: 2^63 stays 2^63 and
      // converts to -9223372036854775808.
      n.i = static_cast<std::int64_t>(0 - significand);
    }
    return n;
  }
  auto value = to_double(text_.substr(start, index_ - start));
  if (!value) return std::unexpected(error(ErrorCode::NumberOutOfRange));
  n.kind = Number::Kind::Float;
  n.f = *value;
  return n;
}

// Converts number text that has already been checked; returns nullopt when the value is too large
// for a double. The sign stays out of `buf` and is applied at the end.
std::optional<double> Cursor::to_double(std::string_view number) {
  // Lay the number out as from_chars reads it: digits, an optional fraction with at least one
  // digit, an optional exponent.
  std::string buf;
  buf.reserve(number.size() + 2);
  std::size_t i = 0;
  const bool negative = !number.empty() && number[0] == '-';
  if (negative) ++i;
  std::int64_t int_digits = 0;
  std::int64_t first_nonzero = -1;  // index among all mantissa digits
  std::int64_t digit_count = 0;
  while (i < number.size() && is_digit(static_cast<unsigned char>(number[i]))) {
    if (first_nonzero < 0 && number[i] != '0') first_nonzero = digit_count;
    buf.push_back(number[i++]);
    ++int_digits;
    ++digit_count;
  }
  if (i < number.size() && number[i] == '.') {
    ++i;
    buf.push_back('.');
    bool any = false;
    while (i < number.size() && is_digit(static_cast<unsigned char>(number[i]))) {
      if (first_nonzero < 0 && number[i] != '0') first_nonzero = digit_count;
      buf.push_back(number[i++]);
      ++digit_count;
      any = true;
    }
    // Gives a bare point its digit, so "1." is read as "1.0".
    if (!any) buf.push_back('0');
  }
  std::int64_t exp = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    buf.append(number.substr(i));
    ++i;
    bool neg_exp = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) neg_exp = number[i++] == '-';
    // Capped at each step so that a long exponent cannot overflow; the cap is far beyond a
    // double's range, so the sign of `magnitude` still decides correctly for any realistic length
    // of text.
    for (; i < number.size(); ++i)
      exp = std::min<std::int64_t>(exp * 10 + (number[i] - '0'), 1'000'000'000'000);
    if (neg_exp) exp = -exp;
  }
  // An all-zero mantissa is zero whatever its exponent. Returning here keeps the sign of "-0.0"
  // and ensures that first_nonzero is a real index below.
  if (first_nonzero < 0) return negative ? -0.0 : 0.0;
  double value = 0;
  const auto r = std::from_chars(buf.data(), buf.data() + buf.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large fails; too small is a zero. The decimal magnitude tells which one happened.
    const std::int64_t magnitude = int_digits - first_nonzero + exp;
    if (magnitude > 0) return std::nullopt;
    value = 0;
  } else if (r.ec != std::errc() || std::isinf(value)) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// `rest` is the word without its first letter, which the caller has eaten. A wrong byte is
// consumed before failing, so "nulx" is reported at the x.
ReadResult<void> Cursor::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    const auto c = next();
    if (!c) return std::unexpected(error(ErrorCode::EofWhileParsingValue));
    if (*c != static_cast<unsigned char>(expected))
      return std::unexpected(error(ErrorCode::ExpectedSomeIdent));
  }
  return {};
}

// Checks the form only, not the range: "1e999" is skipped here although parse_number refuses it. A
// number cut off by the end of the text is InvalidNumber here, where parse_number reports an
// unexpected end.
ReadResult<void> Cursor::ignore_number() {
  if (peek() == '-') eat();
  const unsigned char first = peek_or_null();
  // Eaten before it is judged, so that the error below names this byte.
  eat();
  if (first == '0') {
    if (is_digit(peek_or_null())) return std::unexpected(peek_error(ErrorCode::InvalidNumber));
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek_or_null())) eat();
  } else {
    return std::unexpected(error(ErrorCode::InvalidNumber));
  }
  if (peek_or_null() == '.') {
    eat();
    bool any = false;
    while (is_digit(peek_or_null())) {
      eat();
      any = true;
    }
    if (!any) return std::unexpected(peek_error(ErrorCode::InvalidNumber));
  }
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    eat();
    if (peek_or_null() == '+' || peek_or_null() == '-') eat();
    const unsigned char e0 = peek_or_null();
    eat();
    if (!is_digit(e0)) return std::unexpected(error(ErrorCode::InvalidNumber));
    while (is_digit(peek_or_null())) eat();
  }
  return {};
}

// Each round of the outer loop reads one scalar or opening bracket, then the inner loop handles
// closers and commas up to the next value. In [1,{"a":2}] the { pushes [ onto `frames`; after the
// 2, } closes the object and pops [, and ] then finds `frames` empty and returns.
ReadResult<void> Cursor::skip_value() {
  // Iterative, as serde_json's ignore_value: the open brackets live in `frames`, which is bounded
  // by the input's length, so there is no depth limit here.
  std::string frames;
  // The innermost open bracket is held here and the outer ones in `frames`, so a flat list or
  // object never touches the string.
  std::optional<char> enclosing;
  for (;;) {
    const auto peek = peek_non_ws();
    if (!peek) return std::unexpected(peek_error(ErrorCode::EofWhileParsingValue));
    std::optional<char> frame;
    switch (*peek) {
      case 'n':
        eat();
        if (auto r = parse_ident("ull"); !r) return r;
        break;
      case 't':
        eat();
        if (auto r = parse_ident("rue"); !r) return r;
        break;
      case 'f':
        eat();
        if (auto r = parse_ident("alse"); !r) return r;
        break;
      case '"':
        eat();
        if (auto r = ignore_string(); !r) return r;
        break;
      case '[':
      case '{':
        if (enclosing) frames.push_back(*enclosing);
        enclosing.reset();
        eat();
        frame = static_cast<char>(*peek);
        break;
      default:
        if (*peek == '-' || is_digit(*peek)) {
          if (auto r = ignore_number(); !r) return r;
          break;
        }
        return std::unexpected(peek_error(ErrorCode::ExpectedSomeValue));
    }

    // False straight after an opening bracket, where a comma is not allowed. "[," then leaves the
    // inner loop and fails as a missing value.
    bool accept_comma = false;
    char current = 0;
    if (frame) {
      current = *frame;
    } else if (enclosing) {
      accept_comma = true;
      current = *enclosing;
      enclosing.reset();
    } else if (!frames.empty()) {
      accept_comma = true;
      current = frames.back();
      frames.pop_back();
    } else {
      // No bracket is open, so the scalar just read was the whole value.
      return {};
    }

    // Loops because one value may be followed by several closers, as in "]]".
    for (;;) {
      const auto c = peek_non_ws();
      if (!c) {
        return std::unexpected(
            peek_error(current == '[' ? ErrorCode::EofWhileParsingList : ErrorCode::EofWhileParsingObject));
      }
      if (*c == ',' && accept_comma) {
        eat();
        break;
      }
      const bool closes = (*c == ']' && current == '[') || (*c == '}' && current == '{');
      if (!closes) {
        if (accept_comma) {
          return std::unexpected(peek_error(current == '[' ? ErrorCode::ExpectedListCommaOrEnd
                                                           : ErrorCode::ExpectedObjectCommaOrEnd));
        }
        // Just after an opening bracket, anything but its closer is left for the code below, which
        // expects a key or a value.
        break;
      }
      eat();
      // The bracket just closed was the outermost one.
      if (frames.empty()) return {};
      current = frames.back();
      frames.pop_back();
      accept_comma = true;
    }

    // Reached after { and after a comma in an object alike: a key and colon must come before the
    // next value. A comma followed by } therefore fails as KeyMustBeAString, not as TrailingComma.
    if (current == '{') {
      const auto q = peek_non_ws();
      if (!q) return std::unexpected(peek_error(ErrorCode::EofWhileParsingObject));
      if (*q != '"') return std::unexpected(peek_error(ErrorCode::KeyMustBeAString));
      eat();
      if (auto r = ignore_string(); !r) return r;
      const auto colon = peek_non_ws();
      if (!colon) return std::unexpected(peek_error(ErrorCode::EofWhileParsingObject));
      if (*colon != ':') return std::unexpected(peek_error(ErrorCode::ExpectedColon));
      eat();
    }
    enclosing = current;
  }
}

// With a limit of 128, 127 levels can be open and the next is refused; a limit of 0 or 1 refuses
// the first. A refusal leaves depth_ unchanged, so call leave() only after a successful enter().
ReadResult<void> Cursor::enter() {
  if (depth_ + 1 >= depth_limit_) return std::unexpected(peek_error(ErrorCode::RecursionLimitExceeded));
  ++depth_;
  return {};
}

void Cursor::leave() {
  if (depth_ > 0) --depth_;
}

// True means that index_ is on the key's opening quote, which the caller must eat before
// parse_string. False leaves the } for end_object. Pass `first` as true just for the first key,
// since otherwise a comma is required.
ReadResult<bool> Cursor::next_key(bool first) {
  auto c = peek_non_ws();
  if (!c) return std::unexpected(peek_error(ErrorCode::EofWhileParsingObject));
  if (*c == '}') return false;
  if (!first) {
    if (*c != ',') return std::unexpected(peek_error(ErrorCode::ExpectedObjectCommaOrEnd));
    eat();
    c = peek_non_ws();
  }
  if (!c) return std::unexpected(peek_error(ErrorCode::EofWhileParsingValue));
  if (*c == '"') return true;
  if (*c == '}') return std::unexpected(peek_error(ErrorCode::TrailingComma));
  return std::unexpected(peek_error(ErrorCode::KeyMustBeAString));
}

ReadResult<void> Cursor::object_colon() {
  const auto c = peek_non_ws();
  if (!c) return std::unexpected(peek_error(ErrorCode::EofWhileParsingObject));
  if (*c != ':') return std::unexpected(peek_error(ErrorCode::ExpectedColon));
  eat();
  return {};
}

// True leaves index_ on the element's first byte without checking that it can start a value; false
// leaves the ] for end_array.
ReadResult<bool> Cursor::next_element(bool first) {
  auto c = peek_non_ws();
  if (!c) return std::unexpected(peek_error(ErrorCode::EofWhileParsingList));
  if (*c == ']') return false;
  if (!first) {
    if (*c != ',') return std::unexpected(peek_error(ErrorCode::ExpectedListCommaOrEnd));
    eat();
    c = peek_non_ws();
  }
  if (!c) return std::unexpected(peek_error(ErrorCode::EofWhileParsingValue));
  // A ] without a comma before it has returned false above, so this one follows a comma.
  if (*c == ']') return std::unexpected(peek_error(ErrorCode::TrailingComma));
  return true;
}

// Also catches a reader that stopped before the array did: leftover elements are
// TrailingCharacters.
ReadResult<void> Cursor::end_array() {
  const auto c = peek_non_ws();
  if (!c) return std::unexpected(peek_error(ErrorCode::EofWhileParsingList));
  if (*c == ']') {
    eat();
    return {};
  }
  if (*c == ',') {
    // The comma is eaten to see what follows, so the position names the byte after it. end_object
    // reports at the comma itself.
    eat();
    const auto after = peek_non_ws();
    return std::unexpected(
        peek_error(after == ']' ? ErrorCode::TrailingComma : ErrorCode::TrailingCharacters));
  }
  return std::unexpected(peek_error(ErrorCode::TrailingCharacters));
}

ReadResult<void> Cursor::end_object() {
  const auto c = peek_non_ws();
  if (!c) return std::unexpected(peek_error(ErrorCode::EofWhileParsingObject));
  if (*c == '}') {
    eat();
    return {};
  }
  if (*c == ',') return std::unexpected(peek_error(ErrorCode::TrailingComma));
  return std::unexpected(peek_error(ErrorCode::TrailingCharacters));
}

// For use after the top-level value: only whitespace may remain.
ReadResult<void> Cursor::end() {
  if (peek_non_ws()) return std::unexpected(peek_error(ErrorCode::TrailingCharacters));
  return {};
}

}  // namespace libdrov::base::json
