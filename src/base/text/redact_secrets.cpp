#include "base/text/redact_secrets.h"

#include <algorithm>
#include <array>

#include "base/text/truncate.h"

#include "base/unicode.h"

namespace libdrov::base::text {
namespace {

constexpr std::string_view kMask = "REDACTED";
constexpr std::size_t kBefore = 8;
constexpr std::size_t kAfter = 64;
constexpr std::string_view kArmourOpening = "-----BEGIN ";
constexpr std::string_view kArmourClosing = "-----END ";
constexpr std::string_view kArmourDashes = "-----";

// Tried in this order, each over the text the previous ones left: three vendor key prefixes
// (secret API keys, cloud access-key ids, web-service API keys), the opening of a PEM armour line,
// then the names under which keys are usually passed.
constexpr std::array<std::string_view, 10> kSearchTexts = {
    "sk-",
    "AKIA",
    "AIza",
    kArmourOpening,
    "OPENAI_API_KEY",
    "ANTHROPIC_API_KEY",
    "GEMINI_API_KEY",
    "DEEPSEEK_API_KEY",
    "api_key",
    "token=",
};

// The characters keys are written in: base64 and base64url, hex, and the separators of key
// formats. Blanks, quotes, commas, brackets and line ends end a key.
bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '+' || c == '/' || c == '=' || c == '.';
}

// The end of the key a range ending at `at` cuts through: the key-like run that goes on across
// `at`. A range that ends after a blank or a quote ends there.
std::size_t key_run_end(std::string_view text, std::size_t at) {
  if (at == 0 || !is_key_char(text[at - 1])) return at;
  while (at < text.size() && is_key_char(text[at])) ++at;
  return at;
}

// The first armour closing at or after a position. Positions only move forward within one search,
// so each closing is looked for once and the search stays linear in the text.
class ClosingFinder {
 public:
  explicit ClosingFinder(std::string_view text) : text_(text) {}
  std::size_t next(std::size_t from) {
    if (!searched_ || (at_ != std::string_view::npos && at_ < from)) {
      at_ = text_.find(kArmourClosing, from);
      searched_ = true;
    }
    return at_;
  }

 private:
  std::string_view text_;
  bool searched_ = false;
  std::size_t at_ = std::string_view::npos;
};

// For "-----BEGIN {label}-----" opening at `found`, the label; empty when the opening is no armour
// line. The label ends at the next dashes, at the latest those of the next opening.
std::string_view armour_label(std::string_view text, std::size_t found) {
  const std::size_t label_start = found + kArmourOpening.size();
  const std::size_t label_end = text.find(kArmourDashes, label_start);
  if (label_end == std::string_view::npos) return {};
  const std::string_view label = text.substr(label_start, label_end - label_start);
  if (label.find_first_of("\r\n") != std::string_view::npos) return {};
  return label;
}

// For the armour line with `label` opening at `found`, the end of the "-----END {label}-----" that
// first follows it; 0 when no matching closing follows.
std::size_t armour_end(std::string_view text, std::size_t found, std::string_view label,
                       ClosingFinder& closings) {
  const std::size_t closing =
      closings.next(found + kArmourOpening.size() + label.size() + kArmourDashes.size());
  if (closing == std::string_view::npos) return 0;
  const std::string_view after = text.substr(closing + kArmourClosing.size());
  if (!after.starts_with(label) || !after.substr(label.size()).starts_with(kArmourDashes)) return 0;
  return closing + kArmourClosing.size() + label.size() + kArmourDashes.size();
}

// For an armour line whose closing never comes (a text cut short), the end of the body lines that
// follow the line's dashes at `at`: while a line end, written as such or escaped as in a JSON
// string, is followed by key-like characters, the body runs on over them. An empty line, one that
// starts otherwise or the next armour line ends it.
std::size_t armour_body_end(std::string_view text, std::size_t at) {
  constexpr std::array<std::string_view, 4> kLineEnds = {"\r\n", "\n", "\\r\\n", "\\n"};
  for (;;) {
    const std::string_view rest = text.substr(at);
    const auto line_end = std::find_if(kLineEnds.begin(), kLineEnds.end(),
                                       [&](std::string_view e) { return rest.starts_with(e); });
    if (line_end == kLineEnds.end()) return at;
    const std::size_t next = at + line_end->size();
    if (next >= text.size() || !is_key_char(text[next])) return at;
    // The next armour line, a closing of another label or a new opening, is no body line.
    if (text.substr(next).starts_with(kArmourDashes)) return at;
    at = key_run_end(text, next + 1);
  }
}

// One search text over the whole text. The search goes on right after each masked range, and the
// 8 bytes looked back from an occurrence may reach into the mask just inserted, so the output is
// built as it goes and its tail is taken back when that happens.
std::string mask_all(std::string_view text, std::string_view needle) {
  std::size_t found = text.find(needle);
  if (found == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  ClosingFinder closings(text);
  std::size_t done = 0;  // the text before it is copied or masked; always a character boundary
  bool after_mask = false;
  while (found != std::string_view::npos) {
    if (found - done >= kBefore) {
      out.append(text.substr(done, unicode::floor_char_boundary(text, found - kBefore) - done));
    } else if (after_mask) {
      out.resize(out.size() - (kBefore - (found - done)));  // inside the ASCII mask: always a boundary
    }
    std::size_t end =
        unicode::ceil_char_boundary(text, std::min(found + needle.size() + kAfter, text.size()));
    std::string_view label;
    std::size_t closed = 0;
    if (needle == kArmourOpening) {
      label = armour_label(text, found);
      if (!label.empty()) closed = armour_end(text, found, label, closings);
      end = std::max(end, closed);
    }
    // A longer key goes on past the fixed range: its tail is masked too.
    end = key_run_end(text, end);
    if (!label.empty() && closed == 0) {
      end = std::max(
          end, armour_body_end(text, found + kArmourOpening.size() + label.size() + kArmourDashes.size()));
    }
    out.append(kMask);
    done = end;
    after_mask = true;
    found = text.find(needle, done);
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace

std::string redact_secrets(std::string text) {
  for (std::string_view needle : kSearchTexts) {
    if (text.find(needle) != std::string::npos) text = mask_all(text, needle);
  }
  return text;
}

std::string redact_and_truncate(std::string_view text, std::size_t max_bytes) {
  // The result of a large read costs no more than its first bytes to mask.
  if (max_bytes < text.size() && text.size() - max_bytes > kRedactedPastTheCut) {
    text = text.substr(0, unicode::floor_char_boundary(text, max_bytes + kRedactedPastTheCut));
  }
  return truncate_to_byte_count(redact_secrets(std::string(text)), max_bytes);
}

}  // namespace libdrov::base::text
