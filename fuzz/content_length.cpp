// The Content-Length framing: the same bytes whole and in pieces give the same bodies, and any
// body framed by `encode` comes back alone and whole. The first byte picks the split and the
// options.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/framing/content_length.h"
#include "fuzz_input.h"

using namespace libdrov;
using base::framing::ContentLengthDecoder;
using base::framing::ContentLengthOptions;

namespace {

struct Outcome {
  std::vector<std::string> bodies;
  bool ok = true;
};

Outcome decode(const std::vector<std::string_view>& input, ContentLengthOptions options) {
  Outcome o;
  ContentLengthDecoder decoder(options);
  for (std::string_view piece : input) {
    if (!decoder.feed(piece, o.bodies)) {
      o.ok = false;
      return o;
    }
  }
  o.ok = decoder.finish().has_value();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t seed = data[0];
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  ContentLengthOptions options;
  options.ignore_name_case = (seed & 1) != 0;
  if ((seed & 6) == 0) {
    options.max_body_bytes = 32;
    options.max_header_line_bytes = 32;
  }
  const Outcome whole = decode({text}, options);
  const Outcome split = decode(fuzz::pieces(text, seed), options);
  fuzz::require(whole.ok == split.ok, "the split does not change whether the stream fails");
  if (whole.ok) fuzz::require(whole.bodies == split.bodies, "the split does not change the bodies");

  const std::string framed = base::framing::encode(text);
  const Outcome round = decode(fuzz::pieces(framed, seed), ContentLengthOptions{});
  fuzz::require(round.ok && round.bodies.size() == 1 && round.bodies[0] == text, "an encoded body decodes");
  return 0;
}
