#include "session/compaction/redact.h"

#include <algorithm>
#include <array>

#include "base/text/truncate.h"
#include "base/unicode.h"

namespace libdrov::session::compaction {
namespace {

constexpr std::string_view kMask = "REDACTED";
constexpr std::size_t kBefore = 8;
constexpr std::size_t kAfter = 64;

// Tried in this order, each over the text the previous ones left: three vendor key prefixes
// (secret API keys, cloud access-key ids, web-service API keys), the opening of a PEM armour line,
// then the names under which keys are usually passed.
constexpr std::array<std::string_view, 10> kSearchTexts = {
    "sk-",
    "AKIA",
    "AIza",
    "-----BEGIN ",
    "OPENAI_API_KEY",
    "ANTHROPIC_API_KEY",
    "GEMINI_API_KEY",
    "DEEPSEEK_API_KEY",
    "api_key",
    "token=",
};

// One search text over the whole text. The search goes on right after each inserted mask, and
// the 8 bytes looked back from an occurrence may reach into that mask, so the output is built as
// it goes and its tail is taken back when that happens.
std::string mask_all(std::string_view text, std::string_view needle) {
  std::size_t found = text.find(needle);
  if (found == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  bool after_mask = false;
  while (found != std::string_view::npos) {
    if (found >= kBefore) {
      out.append(rest.substr(0, base::unicode::floor_char_boundary(rest, found - kBefore)));
    } else if (after_mask) {
      out.resize(out.size() - (kBefore - found));  // inside the ASCII mask: always a boundary
    }
    const std::size_t end =
        base::unicode::ceil_char_boundary(rest, std::min(found + needle.size() + kAfter, rest.size()));
    out.append(kMask);
    rest.remove_prefix(end);
    after_mask = true;
    found = rest.find(needle);
  }
  out.append(rest);
  return out;
}

}  // namespace

std::string redact_secrets(std::string text) {
  for (std::string_view needle : kSearchTexts) {
    if (text.find(needle) != std::string::npos) text = mask_all(text, needle);
  }
  return text;
}

std::string_view cut_with_ellipsis(std::string_view text, std::size_t budget) {
  return base::text::prefix_within_bytes(text, budget);
}

}  // namespace libdrov::session::compaction
