/*
 * Works in two passes: the ranges of all secrets are gathered from the unchanged text, then sorted
 * and merged while the text between them is copied, so an inserted mask is never searched itself.
 */
#include "base/text/secret_mask.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/unicode.h"

namespace libdrov::base::text {

bool is_maskable_secret(std::string_view value) { return unicode::trim(value).size() >= kMinSecretLength; }

std::string mask_secret_values(std::string_view text, std::span<const std::string> secrets) {
  // Half-open byte ranges of every occurrence, overlapping ones of the same secret included.
  std::vector<std::pair<std::size_t, std::size_t>> covered;
  for (const std::string& secret : secrets) {
    const std::string_view value = unicode::trim(secret);
    // Also keeps an empty value from the search below, where it would match at every position.
    if (value.size() < kMinSecretLength) continue;
    // Advancing one byte finds self-overlaps: "abababab" in "ababababab" matches at 0 and 2,
    // together covering all 10 bytes.
    for (std::size_t at = text.find(value); at != std::string_view::npos; at = text.find(value, at + 1)) {
      covered.emplace_back(at, at + value.size());
    }
  }
  if (covered.empty()) return std::string(text);
  std::sort(covered.begin(), covered.end());
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t i = 0; i < covered.size();) {
    const std::size_t start = covered[i].first;
    std::size_t end = covered[i].second;
    // A nested range may end earlier: [0,20) then [5,13) must keep 20.
    for (++i; i < covered.size() && covered[i].first <= end; ++i) end = std::max(end, covered[i].second);
    out.append(text.substr(done, start - done));
    out.append(kSecretMask);
    done = end;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace libdrov::base::text
