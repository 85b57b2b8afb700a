// The line decoder as the NDJSON streams use it: the same bytes whole and in pieces give the same
// lines, and each line goes through the JSON reader. The first byte picks the split and, now and
// then, a small line limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/framing/lines.h"
#include "base/json/read.h"
#include "fuzz_input.h"

using namespace libdrov;

namespace {

struct Outcome {
  std::vector<std::string> lines;
  bool ok = true;
  bool operator==(const Outcome&) const = default;
};

Outcome decode(const std::vector<std::string_view>& input, std::size_t max_line_bytes) {
  Outcome o;
  base::framing::LineDecoder decoder(max_line_bytes);
  o.ok = fuzz::feed_pieces(decoder, input, o.lines) && decoder.finish(o.lines).has_value();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::with_seed(data, size, [](std::uint8_t seed, std::string_view text) {
    const std::size_t limit = seed % 4 == 0 ? 16 : base::framing::kDefaultMaxLineBytes;
    const Outcome whole =
        fuzz::same_whole_and_split(text, seed, [&](const auto& pieces) { return decode(pieces, limit); });
    if (!whole.ok) return;
    for (const std::string& line : whole.lines) {
      fuzz::require(line.find('\n') == std::string::npos, "a line holds no LF");
      (void)base::json::parse(line);
    }
  });
}
