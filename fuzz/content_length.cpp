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
  bool operator==(const Outcome&) const = default;
};

Outcome decode(const std::vector<std::string_view>& input, ContentLengthOptions options) {
  Outcome o;
  ContentLengthDecoder decoder(options);
  o.ok = fuzz::feed_pieces(decoder, input, o.bodies) && decoder.finish().has_value();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::with_seed(data, size, [](std::uint8_t seed, std::string_view text) {
    ContentLengthOptions options;
    options.ignore_name_case = (seed & 1) != 0;
    if ((seed & 6) == 0) {
      options.max_body_bytes = 32;
      options.max_header_line_bytes = 32;
    }
    fuzz::same_whole_and_split(text, seed, [&](const auto& pieces) { return decode(pieces, options); });

    const std::string framed = base::framing::encode(text);
    const Outcome round = decode(fuzz::pieces(framed, seed), ContentLengthOptions{});
    fuzz::require(round.ok && round.bodies.size() == 1 && round.bodies[0] == text, "an encoded body decodes");
  });
}
