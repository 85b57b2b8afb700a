// Helpers shared by the fuzz targets: the input as text, a check that stops the run on a broken
// property, and a split of the input into pieces that an incremental decoder is fed one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace libdrov::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Runs `body` with the first byte of the input as a choice (of a split, a format, a limit) and
// the rest as text; an empty input is skipped. Returns what libFuzzer expects.
template <typename Body>
int with_seed(const std::uint8_t* data, std::size_t size, Body body) {
  if (size > 0) body(data[0], as_text(data + 1, size - 1));
  return 0;
}

// A property every input must keep; a broken one is a finding, reported like a crash.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

// The input cut into pieces whose lengths (1 to 16 bytes, now and then 0) follow from `seed`, so
// that every seed feeds the same bytes split differently.
inline std::vector<std::string_view> pieces(std::string_view text, std::uint8_t seed) {
  std::vector<std::string_view> out;
  std::uint32_t state = seed * 2654435761u + 1;
  std::size_t at = 0;
  while (at < text.size()) {
    state = state * 1103515245u + 12345u;
    const std::size_t want = (state >> 16) % 17;
    const std::size_t take = want < text.size() - at ? want : text.size() - at;
    out.push_back(text.substr(at, take));
    at += take;
  }
  return out;
}

// Feeds each piece in turn; false at the first failure.
template <typename Decoder, typename Out>
bool feed_pieces(Decoder& decoder, const std::vector<std::string_view>& input, Out& out) {
  for (std::string_view piece : input) {
    if (!decoder.feed(piece, out)) return false;
  }
  return true;
}

// An incremental decoder must not care how its input is split: `decode` (pieces in, an outcome
// with `ok` and equality out) gives the same for the whole text as for the pieces of `seed`.
template <typename Decode>
auto same_whole_and_split(std::string_view text, std::uint8_t seed, Decode decode) {
  const auto whole = decode(std::vector<std::string_view>{text});
  const auto split = decode(pieces(text, seed));
  require(whole.ok == split.ok, "the split does not change whether the stream fails");
  if (whole.ok) require(whole == split, "the split does not change what is decoded");
  return whole;
}

}  // namespace libdrov::fuzz
