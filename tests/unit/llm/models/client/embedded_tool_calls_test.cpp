/*
 * Fixes the rules for tool calls that are written into text as a tagged JSON array, in three
 * stages: finding the block and cutting it out of the text, reading one array element, and giving
 * the resulting calls their ids. Each test calls its stage directly, so no stream or server is
 * involved. The parser is strict about the block as a whole but loose about its elements, which
 * the later stages fill in with defaults.
 */
#include "llm/models/client/embedded_tool_calls.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json/write.h"

namespace libdrov::llm::models::client {
namespace {

// The parse as one comparable text: "none", or the remaining text and the values' JSON.
std::string outcome(const std::optional<EmbeddedToolCalls>& r) {
  // A missing block and an empty array must stay apart: the first prints none, the second prints
  // [] with no values, because the block was still found and cut out.
  if (!r) return "none";
  // The brackets make leading or trailing white space in the remaining text visible in a failed
  // comparison.
  std::string out = "[" + r->remaining_text + "]";
  for (const auto& v : r->values) out += " " + base::json::write(v);
  return out;
}

TEST(EmbeddedToolCalls, FindsTheFirstBlock) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  const std::string open(kEmbeddedOpenTag);
  const std::string close(kEmbeddedCloseTag);
  // The text on both sides is trimmed, Unicode white space included, and joined by a blank line
  // when both sides have some. A missing closing tag is accepted only if nothing but white space
  // follows the array. The depth limit counts the outer array: 127 brackets pass and leave one
  // value 126 deep, while 128 are refused.
  const std::vector<Case> cases = {
      {"text around", "First.\n" + open + R"([{"id":"a","name":"n","arguments":{}}])" + close + "\nSecond.",
       R"([First.

Second.] {"arguments":{},"id":"a","name":"n"})"},
      {"block alone", open + R"([{"name":"x"}])" + close, R"([] {"name":"x"})"},
      {"no closing tag", "Go " + open + R"( [{"name":"x"}] )", R"([Go] {"name":"x"})"},
      {"no closing tag then prose", open + R"([{"name":"x"}] and more)", "none"},
      {"empty array", open + "[]" + close, "[]"},
      {"object not array", "a " + open + "{}" + close + " b", "none"},
      {"unfinished array", open + "[1," + close, "none"},
      {"text after array inside tags", open + "[] x" + close, "none"},
      {"nothing inside", open + close, "none"},
      {"closing tag only", "a " + close, "none"},
      {"capital tag", "<AGENT_TOOL_CALLS_JSON>[]</AGENT_TOOL_CALLS_JSON>", "none"},
      {"no tag", "just text", "none"},
      {"non-object elements", open + R"([1,"s",null])" + close, R"([] 1 "s" null)"},
      {"second block stays text", open + "[1]" + close + " then " + open + "[2]" + close,
       "[then " + open + "[2]" + close + "] 1"},
      {"unicode white space trimmed",
       "\u00a0\u3000 a  b \u2028" + open + "\n [] \t" + close + "\u0085 c\u00a0", "[a  b\n\nc]"},
      {"depth 127 accepted", open + std::string(127, '[') + std::string(127, ']') + close,
       "[] " + std::string(126, '[') + std::string(126, ']')},
      {"depth 128 refused", open + std::string(128, '[') + std::string(128, ']') + close, "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(parse_embedded_tool_calls(c.text)), c.expected) << c.name;
}

TEST(EmbeddedToolCalls, ReadsOneElement) {
  struct Case {
    std::string name;
    nlohmann::json value;
    EmbeddedToolCall expected;
  };
  // Arguments end up as text: an object is written with sorted keys, a string is taken as it is
  // even when it is not JSON, null becomes the text null, and a missing member gives {}. An absent
  // name gives unknown, but an empty one is kept. A blank or numeric id counts as none.
  const std::vector<Case> cases = {
      {"all members",
       {{"id", "c1"}, {"name", "core_ls"}, {"arguments", {{"b", 1}, {"a", 2}}}},
       {"c1", "core_ls", R"({"a":2,"b":1})"}},
      {"only a name", {{"name", "core_ls"}}, {std::nullopt, "core_ls", "{}"}},
      {"string arguments verbatim",
       {{"name", "x"}, {"arguments", "{not json"}},
       {std::nullopt, "x", "{not json"}},
      {"null arguments", {{"name", "x"}, {"arguments", nullptr}}, {std::nullopt, "x", "null"}},
      {"number id", {{"id", 7}, {"name", "x"}}, {std::nullopt, "x", "{}"}},
      {"blank id", {{"id", "  "}, {"name", "x"}}, {std::nullopt, "x", "{}"}},
      {"empty name kept", {{"name", ""}}, {std::nullopt, "", "{}"}},
      {"empty object", nlohmann::json::object(), {std::nullopt, "unknown", "{}"}},
      {"string element", "core_ls", {std::nullopt, "unknown", "{}"}},
      {"array element", {1, 2}, {std::nullopt, "unknown", "{}"}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_embedded_tool_call(c.value), c.expected) << c.name;
}

TEST(EmbeddedToolCalls, DerivedIdsAreUniqueAndGivenIdsStand) {
  ToolCallIds ids;
  ids.reserve("call_streamed");
  // Given ids are known before others are derived: the second core_ls cannot take call_core_ls_1,
  // which the third element holds, and gets _2. call_streamed was reserved above, so the fourth
  // gets _3; the suffix does not restart for a new name. The bare 5 becomes a call named unknown.
  const std::vector<nlohmann::json> values = {{{"name", "core_ls"}},
                                              {{"name", "core_ls"}},
                                              {{"id", "call_core_ls_1"}, {"name", "other"}},
                                              {{"name", "streamed"}},
                                              5};
  const std::vector<ResolvedToolCall> expected = {
      {"call_core_ls", "core_ls", "{}"}, {"call_core_ls_2", "core_ls", "{}"},
      {"call_core_ls_1", "other", "{}"}, {"call_streamed_3", "streamed", "{}"},
      {"call_unknown", "unknown", "{}"},
  };
  EXPECT_EQ(resolve_embedded_tool_calls(values, ids), expected);
}

}  // namespace
}  // namespace libdrov::llm::models::client
