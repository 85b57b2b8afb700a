/*
 * Estimates token counts from character counts, without a tokenizer. Text is split into CJK and
 * other characters, each group is divided by its own characters-per-token ratio and rounded up,
 * and the two results are added. JSON values, messages and whole requests are broken down into
 * such texts and summed. Sums go through a saturating add, so huge input is meant to stop at the
 * 32-bit maximum instead of wrapping to a small number.
 */
#include "llm/agents/token_estimate.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "base/json/write.h"
#include "base/unicode_decode.h"
#include "llm/billing/token_stats.h"

namespace libdrov::llm::agents {
namespace {

using billing::saturating_add;

constexpr float kMinRatio = 0.1f;
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// Keeps the divisor away from zero: a ratio of 0, a negative one or NaN becomes 0.1, which means
// at most about ten tokens per character.
float usable_ratio(double ratio) {
  const auto single = static_cast<float>(ratio);
  // `!(x >= min)` also catches a ratio that is not a number.
  return !(single >= kMinRatio) ? kMinRatio : single;
}

std::uint32_t tokens_of(std::uint32_t count, float ratio) {
  if (count == 0) return 0;  // the common case of text without CJK characters, without dividing
  // Rounds up, so a short text is not estimated at nothing: 10 characters at a ratio of 4 give 2.5
  // and thus 3 tokens.
  const float tokens = std::ceil(static_cast<float>(count) / ratio);
  // 4294967296.0f is the first float past the 32-bit range (the maximum itself is not a float).
  if (!(tokens < 4294967296.0f)) return kMax;
  // Converting a float outside the target's range is undefined behaviour, so this cast relies on
  // the check above.
  return static_cast<std::uint32_t>(tokens);
}

std::uint32_t clamp_count(std::size_t count) {
  return count > kMax ? kMax : static_cast<std::uint32_t>(count);
}

}  // namespace

// The tests run in ascending order and each relies on the ones before it, so a range cannot be
// moved on its own. U+4E2D passes the first five tests and is accepted by the sixth; U+3231 lies
// in the gap after katakana and is refused at the third.
bool is_cjk_char(char32_t c) {
  if (c < 0x3000) return false;
  if (c <= 0x30FF) return true;  // symbols and punctuation, hiragana, katakana
  if (c < 0x3400) return false;
  if (c <= 0x4DBF) return true;  // extension A
  if (c < 0x4E00) return false;
  if (c <= 0x9FFF) return true;                   // unified ideographs
  if (c >= 0xAC00 && c <= 0xD7AF) return true;    // Hangul syllables
  if (c >= 0xF900 && c <= 0xFAFF) return true;    // compatibility ideographs
  if (c >= 0x20000 && c <= 0x2A6DF) return true;  // extension B
  return c >= 0x2A700 && c <= 0x2EBEF;            // extensions C to F, which follow one another
}

std::uint32_t estimate_text_tokens(std::string_view text, double cjk_chars_per_token,
                                   double non_cjk_chars_per_token) {
  if (text.empty()) return 0;
  std::size_t cjk = 0;
  std::size_t other = 0;
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    // Runs of ASCII, the bulk of most texts, are counted eight bytes at a time.
    while (i + 8 <= size) {
      std::uint64_t word = 0;
      // Copying the bytes avoids an unaligned read. The mask tests the top bit of each byte, which
      // is set in every non-ASCII UTF-8 byte, so byte order does not matter.
      std::memcpy(&word, data + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      other += 8;
      i += 8;
    }
    // The fast loop can stop exactly at the end of the text, where reading data[i] would go out of
    // bounds.
    if (i >= size) break;
    if (static_cast<unsigned char>(data[i]) < 0x80) {
      ++other;
      ++i;
      continue;
    }
    const base::unicode::Decoded decoded = base::unicode::decode_at(text, i);
    // Bytes that do not decode still count, as other characters, so malformed text is not
    // estimated as empty.
    if (decoded.valid && is_cjk_char(decoded.code_point)) {
      ++cjk;
    } else {
      ++other;
    }
    i += decoded.length;
  }
  // Each group is rounded up by itself: 2 CJK and 5 other characters at ratios of 1.5 and 4 give 2
  // + 2 = 4 tokens.
  return saturating_add(tokens_of(clamp_count(cjk), usable_ratio(cjk_chars_per_token)),
                        tokens_of(clamp_count(other), usable_ratio(non_cjk_chars_per_token)));
}

std::uint32_t estimate_json_tokens(const nlohmann::json& value, double cjk_chars_per_token,
                                   double non_cjk_chars_per_token) {
  std::uint32_t total = 0;
  // An explicit stack keeps a deeply nested value from exhausting the thread's stack.
  std::vector<const nlohmann::json*> pending{&value};
  while (!pending.empty()) {
    const nlohmann::json* current = pending.back();
    pending.pop_back();
    std::uint32_t part = 0;
    switch (current->type()) {
      case nlohmann::json::value_t::null:
      case nlohmann::json::value_t::discarded: break;
      case nlohmann::json::value_t::boolean:
        part = estimate_text_tokens(current->get<bool>() ? "true" : "false", cjk_chars_per_token,
                                    non_cjk_chars_per_token);
        break;
      case nlohmann::json::value_t::number_integer:
      case nlohmann::json::value_t::number_unsigned:
      case nlohmann::json::value_t::number_float:
        part =
            estimate_text_tokens(base::json::write(*current), cjk_chars_per_token, non_cjk_chars_per_token);
        break;
      case nlohmann::json::value_t::string:
        part = estimate_text_tokens(current->get_ref<const std::string&>(), cjk_chars_per_token,
                                    non_cjk_chars_per_token);
        break;
      case nlohmann::json::value_t::array:
      case nlohmann::json::value_t::object:
        // Iterating an object yields its values only, so keys, like brackets and commas, add
        // nothing to the estimate.
        for (const auto& element : *current) pending.push_back(&element);
        break;
      case nlohmann::json::value_t::binary:
        // Each byte counts as its decimal text, rounded up by itself: 255 is three characters.
        for (const auto byte : current->get_binary()) {
          part = saturating_add(
              part, estimate_text_tokens(std::to_string(byte), cjk_chars_per_token, non_cjk_chars_per_token));
        }
        break;
    }
    total = saturating_add(total, part);
  }
  return total;
}

std::uint32_t estimate_message_tokens(const models::OpenAiMessage& message, double cjk, double non_cjk) {
  std::uint32_t total = 0;
  auto add_text = [&](std::string_view text) {
    total = saturating_add(total, estimate_text_tokens(text, cjk, non_cjk));
  };
  add_text(models::role_name(message.role));
  add_text(message.content);
  if (message.reasoning_content) add_text(*message.reasoning_content);
  if (message.tool_call_id) add_text(*message.tool_call_id);
  if (message.tool_calls) {
    for (const models::OpenAiToolCall& call : *message.tool_calls) {
      add_text(call.id);
      add_text(call.name);
      // The arguments are a JSON value, not text, so they are walked element by element; a plain
      // string among them counts as ordinary text.
      total = saturating_add(total, estimate_json_tokens(call.arguments, cjk, non_cjk));
    }
  }
  return total;
}

std::uint32_t estimate_messages_tokens(const std::vector<models::OpenAiMessage>& messages,
                                       const std::vector<nlohmann::json>& tool_definitions, double cjk,
                                       double non_cjk) {
  std::uint32_t total = 0;
  for (const models::OpenAiMessage& message : messages) {
    total = saturating_add(total, estimate_message_tokens(message, cjk, non_cjk));
  }
  // Tool definitions are sent along with the messages and take up input too, so they belong in the
  // same total.
  for (const nlohmann::json& definition : tool_definitions) {
    total = saturating_add(total, estimate_json_tokens(definition, cjk, non_cjk));
  }
  return total;
}

}  // namespace libdrov::llm::agents
