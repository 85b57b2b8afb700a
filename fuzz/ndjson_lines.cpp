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
};

Outcome decode(const std::vector<std::string_view>& input, std::size_t max_line_bytes) {
  Outcome o;
  base::framing::LineDecoder decoder(max_line_bytes);
  for (std::string_view piece : input) {
    if (!decoder.feed(piece, o.lines)) {
      o.ok = false;
      return o;
    }
  }
  o.ok = decoder.finish(o.lines).has_value();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t seed = data[0];
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  const std::size_t limit = seed % 4 == 0 ? 16 : base::framing::kDefaultMaxLineBytes;
  const Outcome whole = decode({text}, limit);
  const Outcome split = decode(fuzz::pieces(text, seed), limit);
  fuzz::require(whole.ok == split.ok, "the split does not change whether the stream fails");
  if (!whole.ok) return 0;
  fuzz::require(whole.lines == split.lines, "the split does not change the lines");
  for (const std::string& line : whole.lines) {
    fuzz::require(line.find('\n') == std::string::npos, "a line holds no LF");
    (void)base::json::parse(line);
  }
  return 0;
}
