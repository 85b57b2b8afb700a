// The identity of one round's set of tool calls, for the guard against a model repeating itself:
// a 64-bit SipHash-1-3 (both keys 0) over the (name, arguments) pairs sorted by name and then by
// arguments, so the same calls in another order give the same value. Pure.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace libdrov::llm::agents {

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// The pair count as a little-endian u64, then per pair the name, 0xFF, the arguments, 0xFF.
std::uint64_t tool_calls_signature(std::vector<std::pair<std::string_view, std::string_view>> calls);

}  // namespace libdrov::llm::agents
