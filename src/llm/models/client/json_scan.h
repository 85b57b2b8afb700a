// A quick one-pass reader of the common shapes of a provider's stream items, for the hot path
// of the decoders: objects of known keys, strings of printable ASCII with single-character
// escapes, plain non-negative integers, booleans and null. Every method returns false where the
// full reader must take over (anything else, malformed text, a repeated key); the position is
// then of no use. Reads a view the caller keeps alive; never throws.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace libdrov::llm::models::client {

// Sixteen bytes of string text at once: the bytes that end a plain run (a control character,
// DEL, '"', '\\' or a byte of 0x80 and above), and their bit mask, bit i for byte i.
namespace text_block {

inline constexpr std::size_t kSize = 16;
using Bytes = signed char __attribute__((vector_size(kSize)));

// 0xFF where the byte at `at + i` ends a plain run, else 0. Compared as signed bytes, those of
// 0x80 and above are negative, so one test finds them with the control characters.
inline Bytes stops(const char* at) {
  Bytes bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  return (bytes < ' ') | (bytes == 0x7F) | (bytes == '"') | (bytes == '\\');
}

// The mask by multiplication, for machines without a byte-mask instruction: each byte of a half
// is 0 or 0xFF, and the multiply gathers their low bits into its top byte, first byte lowest.
inline std::uint32_t mask_by_multiply(Bytes stops) {
  std::uint64_t halves[2];
  std::memcpy(halves, &stops, sizeof halves);
  const auto gather = [](std::uint64_t half) {
    if constexpr (std::endian::native == std::endian::big) half = std::byteswap(half);
    return static_cast<std::uint32_t>(((half & 0x0101010101010101) * 0x0102040810204080) >> 56);
  };
  return gather(halves[0]) | gather(halves[1]) << 8;
}

inline std::uint32_t mask(Bytes stops) {
#if defined(__SSE2__)
  return static_cast<std::uint32_t>(_mm_movemask_epi8(std::bit_cast<__m128i>(stops)));
#else
  return mask_by_multiply(stops);
#endif
}

}  // namespace text_block

class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : text_(text) {}

  // Where the run of bytes of `text` that may stand in a string as they are (printable ASCII but
  // '"' and '\\') ends, from `from` on: the first other byte, or the end.
  static std::size_t plain_run_end(std::string_view text, std::size_t from) {
    return JsonScanner(text).plain_end(from);
  }

  bool take(char c) {
    // Stream items seldom hold whitespace, so the byte at the position is tried first.
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    skip_ws();
    if (pos_ == text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool at_end() {
    skip_ws();
    return pos_ == text_.size();
  }

  bool null() { return peek() == 'n' && literal("null"); }

  // The next byte after whitespace, not taken; NUL at the end.
  char peek() {
    if (pos_ < text_.size() && text_[pos_] > ' ') return text_[pos_];
    skip_ws();
    return pos_ == text_.size() ? '\0' : text_[pos_];
  }

  // After an element of an array or object: takes the "," before another (true) or the `close`
  // that ends it (false, `closed` set); anything else fails.
  bool more(char close, bool& closed) {
    const char c = peek();
    closed = c == close;
    if (c != ',' && !closed) return false;
    ++pos_;
    return !closed;
  }

  // A string of printable ASCII with the single-character escapes only.
  bool string(std::string& out) {
    return read_string([&](std::string_view head) -> std::string& { return out.assign(head); });
  }

  // A key as a slice of the text: the known keys never need an escape.
  bool key(std::string_view& out) {
    if (!take('"')) return false;
    const std::size_t start = pos_;
    pos_ = plain_end(pos_);
    if (pos_ == text_.size() || text_[pos_] != '"') return false;
    out = text_.substr(start, pos_ - start);
    ++pos_;
    return true;
  }

  bool boolean(bool& out) {
    skip_ws();
    if (literal("true")) {
      out = true;
      return true;
    }
    if (literal("false")) {
      out = false;
      return true;
    }
    return false;
  }

  // Null (no value), or a string, assigned where `out` holds one so that its room is reused.
  bool nullable_string(std::optional<std::string>& out) {
    if (peek() == 'n') {
      out.reset();
      return literal("null");
    }
    return read_string(
        [&](std::string_view head) -> std::string& { return out ? out->assign(head) : out.emplace(head); });
  }

  // A non-negative integer in plain digits, at most `max`. A digit would pass `max` exactly when
  // the number so far exceeds max's leading digits, or equals them with the digit above max's last.
  bool count(std::uint64_t max, std::uint64_t& out) {
    skip_ws();
    const std::size_t start = pos_;
    const std::uint64_t max_leading = max / 10;
    const std::uint64_t max_last = max % 10;
    std::uint64_t n = 0;
    for (; pos_ < text_.size(); ++pos_) {
      // Bytes other than digits wrap to above 9.
      const auto digit = static_cast<unsigned char>(text_[pos_] - '0');
      if (digit > 9) break;
      if (n > max_leading || (n == max_leading && digit > max_last)) return false;
      n = n * 10 + digit;
    }
    const std::size_t digits = pos_ - start;
    if (digits == 0 || (digits > 1 && text_[start] == '0')) return false;
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) return false;
    out = n;
    return true;
  }

  // An object; `member(key, slot)` reads the value after the colon and names the key's slot
  // (below 32), so that a repeated key is refused. `seen` gets the bits of the slots read.
  template <typename F>
  bool object(F member, std::uint32_t& seen) {
    seen = 0;
    if (!take('{')) return false;
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    std::string_view name;
    bool closed = false;
    do {
      if (!key(name) || !take(':')) return false;
      int slot = -1;
      if (!member(name, slot) || slot < 0) return false;
      if ((seen >> slot) & 1U) return false;
      seen |= 1U << slot;
    } while (more('}', closed));
    return closed;
  }
  template <typename F>
  bool object(F member) {
    std::uint32_t seen = 0;
    return object(member, seen);
  }

 private:
  static bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

  static constexpr std::size_t kBlock = text_block::kSize;
  static std::uint32_t stop_mask(const char* at) { return text_block::mask(text_block::stops(at)); }

  // Where the run of plain bytes from `from` on ends: the first byte that is not plain, or the
  // end. Strings of a stream are mostly such runs, so they are read sixteen bytes at a time; the
  // last bytes of a text are read as the block that ends it, the bytes before `from` skipped.
  std::size_t plain_end(std::size_t from) const {
    std::size_t at = from;
    for (; at + kBlock <= text_.size(); at += kBlock) {
      if (const std::uint32_t stops = stop_mask(text_.data() + at); stops != 0)
        return at + static_cast<std::size_t>(std::countr_zero(stops));
    }
    if (at == text_.size()) return at;
    if (text_.size() >= kBlock) {
      const std::size_t last = text_.size() - kBlock;
      const std::uint32_t stops = stop_mask(text_.data() + last) >> (at - last);
      return stops == 0 ? text_.size() : at + static_cast<std::size_t>(std::countr_zero(stops));
    }
    while (at < text_.size() && is_plain(static_cast<unsigned char>(text_[at]))) ++at;
    return at;
  }

  // The keyword `word` at the position (whitespace skipped).
  bool literal(std::string_view word) {
    if (text_.size() - pos_ < word.size() || text_.compare(pos_, word.size(), word) != 0) return false;
    pos_ += word.size();
    return true;
  }

  // Stream items seldom hold whitespace, so a byte above the space is the first thing tested.
  void skip_ws() {
    while (pos_ < text_.size() && text_[pos_] <= ' ' &&
           (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\t' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // A string, whose text up to its first escape goes to `store(head)`, which gives the string that
  // the rest is appended to: so a string without escapes is made at its size in one step.
  template <typename Store>
  bool read_string(Store store) {
    if (!take('"')) return false;
    const std::size_t start = pos_;
    pos_ = plain_end(pos_);
    if (pos_ == text_.size()) return false;
    std::string& out = store(text_.substr(start, pos_ - start));
    if (text_[pos_] != '"') return escaped_rest(out);
    ++pos_;
    return true;
  }

  // The rest of a string from its first byte that is not plain.
  bool escaped_rest(std::string& out) {
    while (pos_ < text_.size()) {
      const std::size_t run_end = plain_end(pos_);
      out.append(text_.substr(pos_, run_end - pos_));
      pos_ = run_end;
      if (pos_ == text_.size()) return false;
      if (text_[pos_] == '"') {
        ++pos_;
        return true;
      }
      if (text_[pos_] != '\\' || pos_ + 1 >= text_.size()) return false;
      switch (text_[pos_ + 1]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        default: return false;
      }
      pos_ += 2;
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace libdrov::llm::models::client
