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
  for (std::string_view piece : input) {
    if (!decoder.feed(piece, o.events)) {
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
  const std::size_t max_bytes = seed % 4 == 0 ? 24 : base::sse::kDefaultMaxBytes;
  const Outcome whole = decode({text}, max_bytes);
  const Outcome split = decode(fuzz::pieces(text, seed), max_bytes);
  fuzz::require(whole.ok == split.ok, "the split does not change whether the stream fails");
  if (whole.ok) fuzz::require(whole == split, "the split does not change what is decoded");
  return 0;
}
