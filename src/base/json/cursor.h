// The byte-level JSON reader shared by the value reader (json/read.h) and the record reader's
// JSON source. It reads the way serde_json's deserializer does, so that failure texts and their
// positions match what users of the file formats already see: the caller peeks, eats and parses
// step by step, and errors name the place where reading stopped.
//
// Positions: `line` counts from 1; `column` is the number of bytes consumed on that line, so it
// is 0 at the start of a line and, after reading a value, points at the value's last byte.
// A cursor reads one text front to back and views it, so the text must outlive the cursor; it
// is a plain value, not thread-safe, never throws (except std::bad_alloc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace libdrov::base::json {

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// The syntax failures, with serde_json's texts (see error_text).
enum class ErrorCode {
  EofWhileParsingList,                 // "EOF while parsing a list"
  EofWhileParsingObject,               // "EOF while parsing an object"
  EofWhileParsingString,               // "EOF while parsing a string"
  EofWhileParsingValue,                // "EOF while parsing a value"
  ExpectedColon,                       // "expected `:`"
  ExpectedListCommaOrEnd,              // "expected `,` or `]`"
  ExpectedObjectCommaOrEnd,            // "expected `,` or `}`"
  ExpectedSomeIdent,                   // "expected ident"
  ExpectedSomeValue,                   // "expected value"
  InvalidEscape,                       // "invalid escape"
  InvalidNumber,                       // "invalid number"
  NumberOutOfRange,                    // "number out of range"
  InvalidUnicodeCodePoint,             // "invalid unicode code point"
  ControlCharacterWhileParsingString,  // "control character (\\u0000-\\u001F) found while parsing a string"
  KeyMustBeAString,                    // "key must be a string"
  LoneLeadingSurrogateInHexEscape,     // "lone leading surrogate in hex escape"
  TrailingComma,                       // "trailing comma"
  TrailingCharacters,                  // "trailing characters"
  UnexpectedEndOfHexEscape,            // "unexpected end of hex escape"
  RecursionLimitExceeded,              // "recursion limit exceeded"
};

std::string_view error_text(ErrorCode code);

// A number as its text wrote it: a non-negative integer that fits is Unsigned, a negative one
// that fits is Signed, everything else (fraction, exponent, or an integer too large for 64 bits)
// is Float.
struct Number {
  enum class Kind { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  friend bool operator==(const Number&, const Number&) = default;
};

// A failure whose position may not be known yet. A failure raised by a caller's own check (a
// record's "missing field `x`") starts without one; `Cursor::fix_position` gives it the place
// where reading stopped when it passes back through the value it concerns, as serde_json does.
struct ReadError {
  std::string message;
  std::optional<Position> position;

  // "message at line L column C", or the bare message when no position is known.
  std::string text() const;
};

template <typename T>
using ReadResult = std::expected<T, ReadError>;

class Cursor {
 public:
  static constexpr std::size_t kDefaultDepthLimit = 128;

  explicit Cursor(std::string_view text, std::size_t depth_limit = kDefaultDepthLimit);

  // Skips white space (space, tab, line feed, carriage return) and returns the next byte without
  // consuming it; nullopt at the end of the text.
  std::optional<unsigned char> peek_non_ws();
  // The next byte without skipping anything; nullopt at the end.
  std::optional<unsigned char> peek() const;
  // Consumes one byte (the one `peek` returned).
  void eat();

  std::size_t offset() const { return index_; }
  std::string_view text() const { return text_; }

  // Where reading stopped, and one byte further (serde_json's position and peek position).
  Position position() const;
  Position peek_position() const;

  ReadError error(ErrorCode code) const;       // at position()
  ReadError peek_error(ErrorCode code) const;  // at peek_position()
  // Gives `e` the current position if it has none yet.
  ReadError fix_position(ReadError e) const;

  // With the opening quote already eaten: reads to the closing quote (consumed), decoding
  // escapes; lone surrogates in \u escapes and unpaired ones fail as serde_json does.
  ReadResult<std::string> parse_string();
  // At '-' or a digit (not eaten): reads the number.
  ReadResult<Number> parse_number();
  // With the first letter eaten: expects the rest of `true`, `false` or `null` ("rue", "alse",
  // "ull"); fails with "expected ident" (or EOF while parsing a value).
  ReadResult<void> parse_ident(std::string_view rest);
  // At any value (white space allowed before it): validates and skips it. Like serde_json's
  // ignore_value it keeps open brackets in a buffer rather than recursing, so it has no depth
  // limit; strings are not checked for UTF-8 and a control character fails before it is eaten.
  ReadResult<void> skip_value();

  // Depth accounting around every array and object. Call `enter` with the cursor at the '[' or
  // '{' (not eaten): it fails with "recursion limit exceeded" at that bracket when opening it
  // would make `depth_limit` levels open, so at most depth_limit - 1 levels nest (serde_json's
  // count: 127 with the default). Call `leave` after end_array / end_object.
  ReadResult<void> enter();
  void leave();

  // Inside an object whose '{' was eaten: moves to the next key. Returns true with the cursor at
  // the key's opening quote (not eaten), false when '}' is next (not consumed). `first` is true
  // before the first key; later calls consume the ',' first.
  // Fails with "trailing comma", "expected `,` or `}`", "key must be a string" or EOF texts.
  ReadResult<bool> next_key(bool first);
  // After a key: expects ':' (consumed), else "expected `:`".
  ReadResult<void> object_colon();
  // Inside an array whose '[' was eaten: returns false when ']' is next (not consumed); later
  // calls consume the ',' first. Fails with "trailing comma", "expected `,` or `]`" or EOF texts.
  ReadResult<bool> next_element(bool first);
  // Closes an array or object: consumes ']' or '}', failing as serde_json's end_seq / end_map do
  // ("trailing characters", "trailing comma", EOF while parsing a list / an object).
  ReadResult<void> end_array();
  ReadResult<void> end_object();

  // After the top-level value: only white space may follow, else "trailing characters".
  ReadResult<void> end();

 private:
  std::optional<unsigned char> next();
  unsigned char peek_or_null() const;
  Position position_of(std::size_t index) const;
  ReadResult<std::uint16_t> decode_hex_escape();
  ReadResult<void> parse_escape(std::string& out);
  ReadResult<void> ignore_string();
  ReadResult<void> ignore_number();
  // The value of a well-formed number text; nullopt when it is too large for a double.
  static std::optional<double> to_double(std::string_view number);

  std::string_view text_;
  std::size_t index_ = 0;
  std::size_t depth_limit_;
  std::size_t depth_ = 0;
  // The last position asked for: a reader asks at every value, front to back, so each one counts
  // only the line feeds since the one before, and reading a text stays linear in its length.
  mutable std::size_t known_index_ = 0;
  mutable std::size_t known_line_ = 1;
  mutable std::size_t known_line_start_ = 0;  // the index just after the last line feed before it
};

}  // namespace libdrov::base::json
