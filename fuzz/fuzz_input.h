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

}  // namespace libdrov::fuzz
