/*
 * Reduces a round's tool calls to one 64-bit value that can be compared with the previous round's.
 * The calls are sorted and laid out as unambiguous bytes, which siphash13 then hashes.
 */
#include "llm/agents/tool_signature.h"

#include <algorithm>
#include <bit>
#include <string>

namespace libdrov::llm::agents {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  // One round per eight-byte word.
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// Builds the word by shifts, so the result does not depend on the machine's byte order. `n` must
// be at most 8; 0 gives 0.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < n; ++i) out |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return out;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t full = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) s.absorb(load_le(data + i, 8));
  // For 13 bytes, this word holds the last 5 and the length 13 in its top byte, which a tail of at
  // most 7 bytes leaves free.
  const std::uint64_t last =
      load_le(data + full, bytes.size() - full) | (static_cast<std::uint64_t>(bytes.size() & 0xff) << 56);
  s.absorb(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t tool_calls_signature(std::vector<std::pair<std::string_view, std::string_view>> calls) {
  std::sort(calls.begin(), calls.end());
  std::string bytes;
  const std::uint64_t count = calls.size();
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((count >> (8 * i)) & 0xff));
  for (const auto& [name, args] : calls) {
    bytes.append(name);
    // 0xFF cannot occur in valid UTF-8, so ("ab", "c") and ("a", "bc") give different bytes.
    bytes.push_back(static_cast<char>(0xff));
    bytes.append(args);
    bytes.push_back(static_cast<char>(0xff));
  }
  return siphash13(bytes);
}

}  // namespace libdrov::llm::agents
