// The nesting bounds over any markup: what goes are whole tags, so that the rest of the markup
// stays in its order, apart only by the empty comments that keep the text on either side of a
// tag from joining and the blanks that stand for the tags of blocks. Stripping every tag only
// takes out, too.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/html/nesting.h"
#include "fuzz_input.h"

using namespace libdrov;

namespace {

// Whether `part` is `whole` with some bytes taken out.
bool is_subsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

// `text` without the empty comments that keep pieces apart, and without its blanks when they
// may stand for tags.
std::string without_separators(std::string_view text, bool blanks = false) {
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, 7, "<!---->") == 0) {
      at += 7;
    } else if (blanks && text[at] == ' ') {
      ++at;
    } else {
      kept += text[at++];
    }
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::with_seed(data, size, [](std::uint8_t seed, std::string_view html) {
    fuzz::require(is_subsequence(without_separators(base::html::strip_markup(html), true), html),
                  "stripping only takes out");
    for (const std::size_t bound : {std::size_t{seed % 8u}, std::numeric_limits<std::size_t>::max()}) {
      const auto flat = base::html::flatten_deep_nesting(html, bound);
      if (!flat) continue;
      fuzz::require(*flat != html, "something was left out");
      fuzz::require(is_subsequence(without_separators(*flat, true), html), "only whole tags are left out");
    }
  });
}
