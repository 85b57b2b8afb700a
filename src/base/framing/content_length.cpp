#include "base/framing/content_length.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace libdrov::base::framing {
namespace {

constexpr std::string_view kLengthPrefix = "Content-Length: ";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_prefix(std::string_view line, bool ignore_case) {
  if (line.size() < kLengthPrefix.size()) return false;
  for (std::size_t i = 0; i < kLengthPrefix.size(); ++i) {
    const bool same =
        ignore_case ? ascii_lower(line[i]) == ascii_lower(kLengthPrefix[i]) : line[i] == kLengthPrefix[i];
    if (!same) return false;
  }
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The texts are those of the common unsigned-integer parsers, which language-server logs show.
Result<std::uint64_t> parse_length(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail("invalid digit found in string");
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return fail("number too large to fit in target type");
    }
    n = n * 10 + digit;
  }
  return n;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t extra = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) <= extra) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i <= extra; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += extra + 1;
  }
  return true;
}

}  // namespace

Result<void> ContentLengthDecoder::feed(std::string_view bytes, std::vector<std::string>& out) {
  if (failure_) return std::unexpected(*failure_);
  if (finished_) return set_failed("framed messages fed after the end of the stream");
  std::size_t at = 0;
  while (at < bytes.size()) {
    switch (state_) {
      case State::Header: {
        in_frame_ = true;
        const void* found = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
        const std::size_t end =
            found == nullptr ? bytes.size()
                             : static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
        const std::string_view piece = bytes.substr(at, end - at);
        if (pending_.size() + piece.size() > options_.max_header_line_bytes) {
          return set_failed("header line longer than " + std::to_string(options_.max_header_line_bytes) +
                            " bytes");
        }
        if (found == nullptr) {
          pending_.append(piece);
          at = bytes.size();
          break;
        }
        at = end + 1;
        std::string_view line = piece;
        if (!pending_.empty()) {
          pending_.append(piece);
          line = pending_;
        }
        if (line != "" && line != "\r") {
          if (auto read = header_line(line); !read) return read;
          pending_.clear();
          break;
        }
        pending_.clear();
        if (!length_) return set_failed("Missing Content-Length header");
        if (*length_ > options_.max_body_bytes) {
          return set_failed("message body of " + std::to_string(*length_) + " bytes exceeds the limit of " +
                            std::to_string(options_.max_body_bytes) + " bytes");
        }
        if (*length_ == 0) {
          out.emplace_back();
          length_.reset();
          in_frame_ = false;
          break;
        }
        pending_.reserve(static_cast<std::size_t>(*length_));
        state_ = State::Body;
        break;
      }
      case State::Body: {
        const auto need = static_cast<std::size_t>(*length_) - pending_.size();
        const std::size_t take = std::min(need, bytes.size() - at);
        pending_.append(bytes.substr(at, take));
        at += take;
        if (take == need) {
          out.push_back(std::exchange(pending_, {}));
          length_.reset();
          in_frame_ = false;
          state_ = State::Header;
        }
        break;
      }
    }
  }
  return {};
}

Result<void> ContentLengthDecoder::header_line(std::string_view line) {
  if (!valid_utf8(line)) return set_failed("stream did not contain valid UTF-8");
  if (!starts_with_prefix(line, options_.ignore_name_case)) return {};
  // Every leading repetition of the name goes, so "Content-Length: Content-Length: 5" reads 5.
  while (starts_with_prefix(line, options_.ignore_name_case)) line.remove_prefix(kLengthPrefix.size());
  const Result<std::uint64_t> length = parse_length(trim(line));
  if (!length) return set_failed(length.error().message);
  length_ = *length;
  return {};
}

Result<void> ContentLengthDecoder::finish() {
  if (failure_) return std::unexpected(*failure_);
  if (finished_) return {};
  finished_ = true;
  switch (state_) {
    case State::Header:
      if (in_frame_) return set_failed("stream ended inside a message header");
      return {};
    case State::Body: return set_failed("early eof");
  }
  return {};
}

Result<void> ContentLengthDecoder::set_failed(std::string message) {
  failure_ = Error(std::move(message));
  pending_.clear();
  pending_.shrink_to_fit();
  return std::unexpected(*failure_);
}

std::string encode(std::string_view body) {
  std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  frame.append(body);
  return frame;
}

}  // namespace libdrov::base::framing
