#include "llm/models/client/openai_chunk_scan.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

namespace libdrov::llm::models::client {

namespace {

constexpr std::array<std::string_view, 5> kFinishReasons = {"stop", "length", "tool_calls", "content_filter",
                                                            "function_call"};

// Every method returns false where the full reader must take over; the position is then of no use.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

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

bool read_delta(Scanner& s, ChatChunkDelta& delta) {
  return s.object([&](std::string_view key, int& slot) {
    if (key == "content") return slot = 0, s.nullable_string(delta.content);
    if (key == "role") return slot = 1, s.nullable_string(delta.role);
    if (key == "refusal") return slot = 2, s.nullable_string(delta.refusal);
    if (key == "function_call") return slot = 3, s.null();
    if (key == "tool_calls") return slot = 4, s.null();
    return false;
  });
}

bool read_finish_reason(Scanner& s, std::optional<std::string>& out) {
  if (s.null()) return true;
  std::string name;
  if (!s.string(name)) return false;
  for (std::string_view known : kFinishReasons) {
    if (name == known) {
      out = std::move(name);
      return true;
    }
  }
  return false;
}

bool read_choice(Scanner& s, ChatChunkChoice& choice) {
  return s.object([&](std::string_view key, int& slot) {
    if (key == "index") {
      slot = 0;
      std::uint64_t n = 0;
      if (!s.count(std::numeric_limits<std::uint32_t>::max(), n)) return false;
      choice.index = static_cast<std::uint32_t>(n);
      return true;
    }
    if (key == "delta") return slot = 1, read_delta(s, choice.delta);
    if (key == "finish_reason") return slot = 2, read_finish_reason(s, choice.finish_reason);
    if (key == "logprobs") return slot = 3, s.null();
    return false;
  });
}

bool read_choices(Scanner& s, std::vector<ChatChunkChoice>& choices) {
  if (!s.take('[')) return false;
  if (s.take(']')) return true;
  do {
    if (!read_choice(s, choices.emplace_back())) return false;
  } while (s.take(','));
  return s.take(']');
}

}  // namespace

std::optional<ChatChunk> scan_plain_chunk(std::string_view text) {
  ChatChunk chunk;
  Scanner s(text);
  bool has_choices = false;
  const bool read = s.object([&](std::string_view key, int& slot) {
    if (key == "choices") return slot = 0, has_choices = true, read_choices(s, chunk.choices);
    if (key == "id") return slot = 1, s.nullable_string(chunk.id);
    if (key == "model") return slot = 2, s.nullable_string(chunk.model);
    if (key == "object") return slot = 3, s.nullable_string(chunk.object);
    if (key == "service_tier") return slot = 4, s.nullable_string(chunk.service_tier);
    if (key == "system_fingerprint") return slot = 5, s.nullable_string(chunk.system_fingerprint);
    if (key == "usage") return slot = 6, s.null();
    if (key == "created") {
      slot = 7;
      if (s.null()) return true;
      std::uint64_t n = 0;
      if (!s.count(std::numeric_limits<std::uint64_t>::max(), n)) return false;
      chunk.created = n;
      return true;
    }
    return false;
  });
  if (!read || !has_choices || !s.at_end()) return std::nullopt;
  // A chunk without usage carries five zeros, as one read in full does.
  chunk.usage = NormalizedUsage{};
  return chunk;
}

}  // namespace libdrov::llm::models::client
