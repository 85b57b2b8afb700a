#include "llm/agents/token_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace libdrov::llm::agents {
namespace {

using models::OpenAiMessage;
using models::OpenAiRole;
using models::OpenAiToolCall;

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(TokenEstimate, TextCountsEachClassOverItsOwnRatio) {
  struct Row {
    const char* name;
    std::string text;
    double cjk;
    double other;
    std::uint32_t expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Row> rows = {
      {"empty", "", 1.5, 4.0, 0},
      {"empty with tiny ratios", "", 0.0, 0.0, 0},
      {"three ascii", "abc", 1.5, 4.0, 1},
      {"four ascii", "abcd", 1.5, 4.0, 1},
      {"five ascii", "abcde", 1.5, 4.0, 2},
      {"two ideographs", "\u4f60\u597d", 1.5, 4.0, 2},
      {"three ideographs", "\u4f60\u597d\u5417", 1.5, 4.0, 2},
      {"mixed rounds each class up", "ab\u4e2d", 1.5, 4.0, 2},
      {"white space counts as other", "a b\n\t", 1.5, 4.0, 2},
      {"ideographic comma is cjk", "\u3001", 1.5, 4.0, 1},
      {"hangul syllable is cjk", "\uac00\uac00\uac00", 1.5, 4.0, 2},
      {"fullwidth exclamation is other", "\uff01\uff01\uff01\uff01\uff01", 1.5, 4.0, 2},
      {"hangul jamo is other", "\u1100\u1100\u1100\u1100\u1100", 1.5, 4.0, 2},
      {"bopomofo is other", "\u3105", 0.5, 4.0, 1},
      // With CJK ratio 0.25 every CJK character is 4 tokens, and all others together are 1.
      {"extension b is cjk", "\U00020000\U0002A6DF", 0.25, 100.0, 8},
      {"extensions c to f are cjk", "\U0002A700\U0002B73F\U0002B740\U0002B820\U0002CEB0\U0002EBEF", 0.25,
       100.0, 24},
      {"between b and c is other", "\U0002A6E0\U0002A6FF", 0.25, 100.0, 1},
      {"past f is other", "\U0002EBF0\U0002F800", 0.25, 100.0, 1},
      {"edges of the first blocks", "\u2FFF\u3000\u30FF\u3100\u33FF\u3400\u4DBF\u4DC0\u4E00\u9FFF\uA000",
       0.25, 100.0, 6 * 4 + 1},
      {"edges of hangul and compatibility", "\uABFF\uAC00\uD7AF\uD7B0\uF8FF\uF900\uFAFF\uFB00", 0.25, 100.0,
       4 * 4 + 1},
      {"zero other ratio acts as 0.1", "abcdefghij", 1.5, 0.0, 100},
      {"negative cjk ratio acts as 0.1", "\u4e00", -3.0, 4.0, 10},
      {"not a number acts as 0.1", "a", 1.5, nan, 10},
      {"ratio just under 0.1 acts as 0.1", "abc", 1.5, 0.09, 30},
      {"invalid bytes count one each as other", "\xff\xfe\xc3", 1.5, 1.0, 3},
      {"a cut ideograph is one other", "\xe4\xbd", 1.0, 1.0, 1},
      {"configured ratios", repeat("\u4e00", 10) + repeat("x", 10), 2.0, 3.0, 5 + 4},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(estimate_text_tokens(row.text, row.cjk, row.other), row.expected) << row.name;
  }
}

TEST(TokenEstimate, JsonCountsValuesAndNeverPunctuationOrNames) {
  struct Row {
    const char* name;
    nlohmann::json value;
    std::uint32_t expected;
  };
  const std::vector<Row> rows = {
      {"null", nullptr, 0},
      {"true", true, 1},
      {"false", false, 2},
      {"integer by its text", 123456789, 3},
      {"negative integer", -1234, 2},
      {"unsigned", std::uint64_t{18446744073709551615u}, 5},
      {"float in shortest text", 1.0, 1},
      {"float with exponent in its short text", 1e20, 1},
      {"float digits", 123.456, 2},
      {"string by content without quotes", "abc", 1},
      {"cjk string", "\u4f60\u597d\u4f60", 2},
      {"member names are not counted",
       nlohmann::json{{"a_very_long_member_name_that_would_count_a_lot", "abc"}}, 1},
      {"array sums its elements, each rounded", nlohmann::json::array({"a", "b", "c", nullptr, true}), 4},
      {"nested object", nlohmann::json::parse(R"({"p":{"q":["abcd","efgh"],"r":false},"s":7})"),
       1 + 1 + 2 + 1},
      {"empty containers", nlohmann::json::parse(R"({"a":[],"b":{}})"), 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(estimate_json_tokens(row.value, 1.5, 4.0), row.expected) << row.name;
  }
}

TEST(TokenEstimate, DeeplyNestedJsonIsWalkedWithoutRecursion) {
  nlohmann::json value = "abcd";
  for (int i = 0; i < 100000; ++i) value = nlohmann::json::array({std::move(value), "x"});
  EXPECT_EQ(estimate_json_tokens(value, 1.5, 4.0), 100001u);
}

TEST(TokenEstimate, MessagesSumRolesTextsCallsAndDefinitions) {
  OpenAiMessage system{.role = OpenAiRole::System, .content = "Be brief."};
  OpenAiMessage user_empty{.role = OpenAiRole::User, .content = ""};
  OpenAiMessage user{.role = OpenAiRole::User, .content = "\u4f60\u597d, list files"};
  OpenAiMessage assistant{.role = OpenAiRole::Assistant, .content = "", .reasoning_content = "think"};
  assistant.tool_calls = std::vector<OpenAiToolCall>{
      {.id = "call_1", .name = "core_ls", .arguments = nlohmann::json{{"path", "src"}, {"depth", 2}}},
      {.id = "call_2", .name = "core_view", .arguments = "not json"},
  };
  OpenAiMessage tool{.role = OpenAiRole::Tool, .content = "a.txt\nb.txt", .tool_call_id = "call_1"};
  OpenAiMessage no_calls{.role = OpenAiRole::Assistant, .content = "done"};
  no_calls.tool_calls = std::vector<OpenAiToolCall>{};
  const nlohmann::json definition = nlohmann::json::parse(
      R"({"type":"function","function":{"name":"core_ls","description":"List a directory.",)"
      R"("parameters":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}}})");

  struct Row {
    const char* name;
    std::vector<OpenAiMessage> messages;
    std::vector<nlohmann::json> definitions;
    std::uint32_t expected;
  };
  const std::vector<Row> rows = {
      {"nothing", {}, {}, 0},
      {"one empty user message is its role name", {user_empty}, {}, 1},
      // "system" 2 + "Be brief." 3
      {"system message", {system}, {}, 5},
      // "user" 1 + (2 cjk -> 2) + (", list files" 12 -> 3)
      {"mixed content rounds each class", {user}, {}, 6},
      // "assistant" 3 + "" 0 + "think" 2 + "call_1" 2 + "core_ls" 2 + {"src" 1, 2 -> 1}
      //   + "call_2" 2 + "core_view" 3 + "not json" 2
      {"assistant with reasoning and calls", {assistant}, {}, 3 + 2 + 2 + 2 + 2 + 2 + 3 + 2},
      // "tool" 1 + "a.txt\nb.txt" 11 -> 3 + "call_1" 2
      {"tool result with its call id", {tool}, {}, 6},
      // "assistant" 3 + "done" 1
      {"an empty call list adds nothing", {no_calls}, {}, 4},
      // "function" 2, "core_ls" 2, "List a directory." 5, "object" 2, "string" 2, "path" 1
      {"definitions count their values only", {}, {definition}, 14},
      {"everything in order", {system, user, assistant, tool}, {definition, definition}, 5 + 6 + 18 + 6 + 28},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(
        estimate_messages_tokens(row.messages, row.definitions, kCjkCharsPerToken, kNonCjkCharsPerToken),
        row.expected)
        << row.name;
  }
}

TEST(TokenEstimate, CountsPastTheRangeStayAtTheMaximum) {
  // 450 million characters over the smallest ratio would be 4.5 billion tokens.
  const std::string huge(450'000'000, 'a');
  EXPECT_EQ(estimate_text_tokens(huge, 1.5, 0.0), kMax);
  EXPECT_EQ(estimate_text_tokens(std::string_view(huge).substr(0, 1'000'000), 1.5, 0.0), 10'000'000u);
}

}  // namespace
}  // namespace libdrov::llm::agents
