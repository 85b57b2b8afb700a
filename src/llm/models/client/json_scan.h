// A quick one-pass reader of the common shapes of a provider's stream items, for the hot path
// of the decoders: objects of known keys, strings of printable ASCII with single-character
// escapes, plain non-negative integers, booleans and null. Every method returns false where the
// full reader must take over (anything else, malformed text, a repeated key); the position is
// then of no use. Reads a view the caller keeps alive; never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace libdrov::llm::models::client {

class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : text_(text) {}

  bool take(char c) {
    skip_ws();
    if (pos_ == text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool at_end() {
    skip_ws();
    return pos_ == text_.size();
  }

  bool null() {
    skip_ws();
    if (text_.substr(pos_, 4) != "null") return false;
    pos_ += 4;
    return true;
  }

  // A string of printable ASCII with the single-character escapes only.
  bool string(std::string& out) {
    if (!take('"')) return false;
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        out.assign(text_.substr(start, pos_ - start));
        ++pos_;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x7F) return escaped_string(start, out);
      ++pos_;
    }
    return false;
  }

  // A key as a slice of the text: the known keys never need an escape.
  bool key(std::string_view& out) {
    if (!take('"')) return false;
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        out = text_.substr(start, pos_ - start);
        ++pos_;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x7F) return false;
      ++pos_;
    }
    return false;
  }

  bool boolean(bool& out) {
    skip_ws();
    if (text_.substr(pos_, 4) == "true") {
      out = true;
      pos_ += 4;
      return true;
    }
    if (text_.substr(pos_, 5) == "false") {
      out = false;
      pos_ += 5;
      return true;
    }
    return false;
  }

  // Null (no value), or a string.
  bool nullable_string(std::optional<std::string>& out) {
    if (null()) return true;
    return string(out.emplace());
  }

  // A non-negative integer in plain digits, at most `max`.
  bool count(std::uint64_t max, std::uint64_t& out) {
    skip_ws();
    const std::size_t start = pos_;
    std::uint64_t n = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (n > (max - digit) / 10) return false;
      n = n * 10 + digit;
      ++pos_;
    }
    const std::size_t digits = pos_ - start;
    if (digits == 0 || (digits > 1 && text_[start] == '0')) return false;
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) return false;
    out = n;
    return true;
  }

  // An object; `member(key, slot)` reads the value after the colon and names the key's slot
  // (below 32), so that a repeated key is refused.
  template <typename F>
  bool object(F member) {
    if (!take('{')) return false;
    if (take('}')) return true;
    std::uint32_t seen = 0;
    std::string_view name;
    do {
      if (!key(name) || !take(':')) return false;
      int slot = -1;
      if (!member(name, slot) || slot < 0) return false;
      if ((seen >> slot) & 1U) return false;
      seen |= 1U << slot;
    } while (take(','));
    return take('}');
  }

 private:
  void skip_ws() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\t' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool escaped_string(std::size_t start, std::string& out) {
    out.assign(text_.substr(start, pos_ - start));
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20 || c >= 0x7F) return false;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      if (pos_ + 1 >= text_.size()) return false;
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
