// The server-sent-events decoder fed the same bytes whole and in pieces: how the bytes are split
// never changes the events, the comments, the retry fields or whether the stream fails. The first
// byte picks the split and, now and then, a small size limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/sse/decoder.h"
#include "fuzz_input.h"

using namespace libdrov;

namespace {

struct Outcome {
  std::vector<base::sse::Event> events;
  std::vector<std::string> comments;
  std::vector<std::uint64_t> retries;
  bool ok = true;
  bool operator==(const Outcome&) const = default;
};

Outcome decode(const std::vector<std::string_view>& input, std::size_t max_bytes) {
  Outcome o;
  base::sse::Decoder decoder(base::sse::Options{
      .max_bytes = max_bytes,
      .on_comment = [&](std::string_view c) { o.comments.emplace_back(c); },
      .on_retry = [&](std::uint64_t r) { o.retries.push_back(r); },
  });
  o.ok = fuzz::feed_pieces(decoder, input, o.events) && decoder.finish().has_value();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::with_seed(data, size, [](std::uint8_t seed, std::string_view text) {
    const std::size_t max_bytes = seed % 4 == 0 ? 24 : base::sse::kDefaultMaxBytes;
    fuzz::same_whole_and_split(text, seed, [&](const auto& pieces) { return decode(pieces, max_bytes); });
  });
}
