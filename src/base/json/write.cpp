#include "base/json/write.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

#include "base/unicode.h"
#include "base/unicode_decode.h"

namespace libdrov::base::json {
namespace {

// ryu switches to exponent form outside these decimal magnitudes (kk: 10^(kk-1) <= v < 10^kk).
struct Layout {
  int max_plain;  // 0 < kk <= max_plain: plain digits with a point
  int min_small;  // min_small < kk <= 0: "0.000ddd"
};
constexpr Layout kLayout64{16, -5};
constexpr Layout kLayout32{13, -6};

// Lays out shortest scientific text from to_chars ("d.ddde+XX") in ryu's style.
template <typename Float>
std::string ryu_layout(Float value, Layout layout) {
  if (!std::isfinite(value)) return "null";
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) return out + "0.0";
  std::array<char, 64> buf{};
  const auto r =
      std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(value), std::chars_format::scientific);
  const std::string_view sci(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;
  const int k = kk - length;
  if (k >= 0 && kk <= layout.max_plain) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= layout.max_plain) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > layout.min_small && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                       '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

// serde_json's escape table: 0 for bytes written as they are, else the escape letter.
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// True when none of the eight bytes ends a plain run: no control character, '"', '\\' or byte
// beyond ASCII. With every high bit clear, a byte below 0x20 (or equal to the quote or backslash
// once those are xored to zero) is the only way a per-byte subtraction sets a high bit.
bool plain_word(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  if ((word & kHigh) != 0) return false;
  const std::uint64_t control = word - kOnes * 0x20;
  const std::uint64_t quote = (word ^ (kOnes * '"')) - kOnes;
  const std::uint64_t backslash = (word ^ (kOnes * '\\')) - kOnes;
  return ((control | quote | backslash) & kHigh) == 0;
}

// Appends `s` as a JSON string when it is valid UTF-8, checking it in the same pass that finds
// the bytes to escape; plain runs are found eight bytes at a time and appended whole. False, with
// `out` as it was, at the first invalid sequence.
bool append_if_valid(std::string& out, std::string_view s) {
  const std::size_t start = out.size();
  const char* data = s.data();
  const std::size_t size = s.size();
  out.push_back('"');
  std::size_t run = 0;  // the first byte not yet appended
  std::size_t i = 0;
  while (i < size) {
    if (size - i >= sizeof(std::uint64_t)) {
      std::uint64_t word = 0;
      std::memcpy(&word, data + i, sizeof word);
      if (plain_word(word)) {
        i += sizeof word;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(data[i]);
    if (byte >= 0x80) {
      const unicode::Decoded decoded = unicode::decode_at(s, i);
      if (!decoded.valid) {
        out.resize(start);
        return false;
      }
      i += decoded.length;
      continue;
    }
    const char escape = kEscape[byte];
    if (escape == 0) {
      ++i;
      continue;
    }
    out.append(data + run, i - run);
    out.push_back('\\');
    out.push_back(escape);
    if (escape == 'u') {
      out += "00";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
    run = ++i;
  }
  out.append(data + run, size - run);
  out.push_back('"');
  return true;
}

void write_string(std::string& out, std::string_view s) {
  if (append_if_valid(out, s)) return;
  // The lossy form is valid UTF-8, so this second pass always appends.
  (void)append_if_valid(out, unicode::from_utf8_lossy(s));
}

template <typename Int>
void write_integer(std::string& out, Int n) {
  std::array<char, 24> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), n);
  out.append(buf.data(), r.ptr);
}

template <typename Json>
class Writer {
 public:
  Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  void value(const Json& v) {
    switch (v.type()) {
      case nlohmann::json::value_t::null:
      case nlohmann::json::value_t::discarded: out_ += "null"; return;
      case nlohmann::json::value_t::boolean: out_ += v.template get<bool>() ? "true" : "false"; return;
      case nlohmann::json::value_t::number_integer:
        write_integer(out_, v.template get<std::int64_t>());
        return;
      case nlohmann::json::value_t::number_unsigned:
        write_integer(out_, v.template get<std::uint64_t>());
        return;
      case nlohmann::json::value_t::number_float: out_ += format_f64(v.template get<double>()); return;
      case nlohmann::json::value_t::string:
        write_string(out_, v.template get_ref<const typename Json::string_t&>());
        return;
      case nlohmann::json::value_t::array: array(v); return;
      case nlohmann::json::value_t::object: object(v); return;
      case nlohmann::json::value_t::binary: binary(v.get_binary()); return;
    }
  }

 private:
  void array(const Json& v) {
    const auto& items = v.template get_ref<const typename Json::array_t&>();
    out_.push_back('[');
    ++depth_;
    bool first = true;
    for (const Json& item : items) {
      separator(first);
      first = false;
      value(item);
    }
    close(first, ']');
  }

  void object(const Json& v) {
    out_.push_back('{');
    ++depth_;
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      separator(first);
      first = false;
      write_string(out_, it.key());
      out_ += pretty_ ? ": " : ":";
      value(it.value());
    }
    close(first, '}');
  }

  // Byte strings have no JSON form of their own; serde_json writes bytes as an array of numbers.
  void binary(const typename Json::binary_t& bytes) {
    out_.push_back('[');
    ++depth_;
    bool first = true;
    for (const std::uint8_t b : bytes) {
      separator(first);
      first = false;
      write_integer(out_, static_cast<unsigned>(b));
    }
    close(first, ']');
  }

  void separator(bool first) {
    if (!first) out_.push_back(',');
    if (pretty_) newline();
  }

  void close(bool empty, char bracket) {
    --depth_;
    if (pretty_ && !empty) newline();
    out_.push_back(bracket);
  }

  void newline() {
    out_.push_back('\n');
    out_.append(depth_ * 2, ' ');
  }

  std::string& out_;
  bool pretty_;
  std::size_t depth_ = 0;
};

template <typename Json>
std::string write_value(const Json& value, bool pretty) {
  std::string out;
  Writer<Json>(out, pretty).value(value);
  return out;
}

}  // namespace

std::string write(const nlohmann::json& value) { return write_value(value, false); }
std::string write(const nlohmann::ordered_json& value) { return write_value(value, false); }
std::string write_pretty(const nlohmann::json& value) { return write_value(value, true); }
void append(std::string& out, const nlohmann::json& value) {
  Writer<nlohmann::json>(out, false).value(value);
}
void append_string(std::string& out, std::string_view text) { write_string(out, text); }
std::string write_pretty(const nlohmann::ordered_json& value) { return write_value(value, true); }

std::string format_f64(double value) { return ryu_layout(value, kLayout64); }
std::string format_f32(float value) { return ryu_layout(value, kLayout32); }

double widen_f32(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  std::array<char, 64> buf{};
  // Scientific form: the fixed form of a large float spells out its exact integer digits.
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  double wide = 0;
  std::from_chars(buf.data(), r.ptr, wide);
  return wide;
}

bool holds_binary(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::binary: return true;
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      for (const auto& item : value) {
        if (holds_binary(item)) return true;
      }
      return false;
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::boolean:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
    case nlohmann::json::value_t::string:
    case nlohmann::json::value_t::discarded: return false;
  }
  return false;
}

}  // namespace libdrov::base::json
