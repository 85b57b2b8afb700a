/*
 * Pins the hash, and the signature of a set of tool calls built for comparison, to fixed numbers,
 * so a change in the algorithm or in the bytes fed to it shows at once.
 */
#include "llm/agents/tool_signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace libdrov::llm::agents {
namespace {

// Reference values from CPython's bytes hash (SipHash-1-3 with a zero key under PYTHONHASHSEED=0).
TEST(SipHash13, MatchesReferenceValues) {
  struct Case {
    std::string input;
    std::uint64_t expected;
  };
  // The lengths cover a partial word (1 byte), exactly one 8-byte word, and two words with four
  // bytes left over (20 bytes).
  const std::vector<Case> cases = {
      {"a", 0x407448d2b89b1813ULL},
      {"abcdefgh", 0x3f7b849c0b8e35eaULL},
      {"hello world, siphash", 0x968e813047249cf5ULL},
  };
  for (const auto& c : cases) EXPECT_EQ(siphash13(c.input), c.expected) << c.input;
}

TEST(ToolCallsSignature, OrderFreeAndByteExact) {
  using Calls = std::vector<std::pair<std::string_view, std::string_view>>;
  EXPECT_EQ(tool_calls_signature(Calls{{"core_view", "{\"file_path\":\"a\"}"}}), 0x30ea6e0012c7aea9ULL);
  // The next check swaps these two calls and expects the same value.
  EXPECT_EQ(tool_calls_signature(Calls{{"core_view", "{\"file_path\":\"a\"}"}, {"core_ls", "{}"}}),
            0x4e37803f36fcb9aeULL);
  EXPECT_EQ(tool_calls_signature(Calls{{"core_ls", "{}"}, {"core_view", "{\"file_path\":\"a\"}"}}),
            0x4e37803f36fcb9aeULL);
  EXPECT_NE(tool_calls_signature(Calls{{"core_view", "{\"file_path\":\"b\"}"}}), 0x30ea6e0012c7aea9ULL);
}

}  // namespace
}  // namespace libdrov::llm::agents
