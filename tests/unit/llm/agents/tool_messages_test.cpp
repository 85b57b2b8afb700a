/*
 * Checks how long tool output is shortened and how a tool's reply, whether failure, JSON or plain
 * text, becomes the message the model reads. Inputs are built from repeated letters, and the
 * expected text from the same pieces around a marker, so a cut in the wrong place shows as a plain
 * mismatch. Table cases compare whole result objects. A last test feeds the same result once as a
 * value and once as its serialised text and expects equal messages.
 */
#include "llm/agents/tool_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/write.h"
#include "llm/tools/builtin/core_tool_base.h"

namespace libdrov::llm::agents {
namespace {

using tools::ToolKind;
using tools::ToolOperation;
using tools::ToolResult;

// `n` counts units, not bytes: repeating the two-byte é 80,001 times gives 160,002 bytes but
// 80,001 characters, which lets a test tell a byte limit from a character limit.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The counts are characters of the original and of the two kept ends. The marker comes on top of
// them, so a cut output is longer than the maximum: 20,000 + 140,000 kept characters already fill
// a limit of 160,000.
std::string marker(std::size_t original, std::size_t head, std::size_t tail) {
  return "\n\n... [\u26A0\uFE0F Tool output truncated: original " + std::to_string(original) +
         " chars, kept first " + std::to_string(head) + " and last " + std::to_string(tail) +
         " chars] ...\n\n";
}

TEST(TruncateToolOutput, KeepsHeadAndTailByCharacters) {
  struct Case {
    std::string name;
    std::string input;
    std::size_t max;
    std::string expected;
  };
  const std::string a_max = repeat("a", 160'000);
  // Distinct head and tail so a cut at the wrong place shows.
  const std::string mixed = repeat("h", 20'000) + "m" + repeat("t", 140'000);
  // One character over the 80,000 limit used below: 20,000 stay at the front and 60,000 at the
  // back, so exactly one é is dropped and none may be halved.
  const std::string wide = repeat("\u00e9", 80'001);
  const std::vector<Case> cases = {
      {"exactly the maximum", a_max, 160'000, a_max},
      {"one character more", mixed, 160'000,
       repeat("h", 20'000) + marker(160'001, 20'000, 140'000) + repeat("t", 140'000)},
      {"two-byte characters never split", wide, 80'000,
       repeat("\u00e9", 20'000) + marker(80'001, 20'000, 60'000) + repeat("\u00e9", 60'000)},
      {"empty", "", 10, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_tool_output(c.input, c.max), c.expected) << c.name;
  }
}

TEST(TruncateToolOutput, ThreeHundredThousandCharactersReachTheModelAsTheCap) {
  const std::string out = truncate_tool_output(repeat("x", 300'000), kToolMessageMaxChars);
  EXPECT_EQ(out, repeat("x", 20'000) + marker(300'000, 20'000, 140'000) + repeat("x", 140'000));
}

// Takes the expected summary of long or pretty-printed text from the production helper. Short
// cases spell theirs out, so those still pin its wording.
std::string summary(std::string_view text) { return tools::builtin::default_output_summary(text); }

// The name, kind and operation are the ones passed to the call, not those inside the reply. Inside
// this function the parameter `summary` hides the helper of the same name.
ToolResult expected_frame(bool success, std::string summary, std::string stdout_text, std::string stderr_text,
                          nlohmann::json data, std::string output_summary) {
  ToolResult r;
  r.version = 1;
  r.tool_name = "mystery";
  r.kind = ToolKind::Other;
  r.operation = ToolOperation::Other;
  r.key_path = "*";
  r.success = success;
  r.requires_confirmation = false;
  r.executed = true;
  r.response_summary = std::move(summary);
  r.input_summary = "*";
  r.output_summary = std::move(output_summary);
  r.stdout_text = std::move(stdout_text);
  r.stderr_text = std::move(stderr_text);
  r.data = std::move(data);
  return r;
}

TEST(ToolResultToMessage, NormalisesEveryOutcomeForm) {
  struct Case {
    std::string name;
    base::Result<ToolReply> outcome;
    ToolResult expected;
  };
  // Three letters mark the parts: of 100,000 characters the 20,000 `s` and the 60,000 `e` survive,
  // while the 20,000 `m` in the middle must vanish.
  const std::string long_stdout = repeat("s", 20'000) + repeat("m", 20'000) + repeat("e", 60'000);
  // The name, kind, operation and key path differ from what the call yields, so a message that
  // copied them from the reply would not match. There is no output_summary, so one has to be
  // computed from the cut text.
  const nlohmann::json result_v1 = {{"version", 1},
                                    {"tool_name", "other_tool"},
                                    {"kind", "Read"},
                                    {"operation", "Explored"},
                                    {"key_path", "elsewhere"},
                                    {"success", true},
                                    {"requires_confirmation", false},
                                    {"executed", true},
                                    {"response_summary", "  "},
                                    {"stdout", long_stdout},
                                    {"stderr", ""},
                                    {"data", {{"lines", 3}}}};
  // Only the version 1 object is read as a tool result. With version 2 the object is shown
  // pretty-printed, kept whole as data and summarised by the byte length of the incoming text.
  nlohmann::json result_v2 = result_v1;
  result_v2["version"] = 2;
  result_v2["stdout"] = "short";
  const std::string cut = repeat("s", 20'000) + marker(100'000, 20'000, 60'000) + repeat("e", 60'000);
  // For JSON with a command, stdout and stderr, success means an empty stderr, and the command is
  // left as data. There a summary the reply brings itself is kept even when empty, whereas a blank
  // one in a version 1 result becomes `no output`. In the array case the line breaks of the pretty
  // text shrink to single spaces: `[ 1, 2 ]`.
  const std::vector<Case> cases = {
      {"failure", base::fail("Tool 'x' timed out after 30s"),
       expected_frame(false, "Tool 'x' timed out after 30s", "", "Tool 'x' timed out after 30s",
                      {{"error", "Tool 'x' timed out after 30s"}}, "no output")},
      {"tool result with a blank summary and a long stdout", base::json::write(result_v1),
       expected_frame(true, "no output", cut, "", {{"lines", 3}}, summary(cut))},
      {"tool result of another version is generic json", base::json::write(result_v2),
       expected_frame(true, "json " + std::to_string(base::json::write(result_v2).size()) + " chars",
                      base::json::write_pretty(result_v2), "", result_v2,
                      summary(base::json::write_pretty(result_v2)))},
      {"tool output without anything",
       R"({"command":"ls","stdout":"","stderr":"","requires_confirmation":false,"executed":false})",
       [] {
         auto r = expected_frame(true, "no output", "", "", {{"command", "ls"}}, "no output");
         r.executed = false;
         return r;
       }()},
      {"tool output with stderr",
       R"({"command":"rm","stdout":"","stderr":"nope","requires_confirmation":true,"executed":true})",
       [] {
         auto r = expected_frame(false, "stderr 4 chars", "", "nope", {{"command", "rm"}}, "no output");
         r.requires_confirmation = true;
         return r;
       }()},
      {"tool output with its own summary",
       R"({"command":"rm","stdout":"","stderr":"nope","requires_confirmation":false,"executed":true,"response_summary":""})",
       expected_frame(false, "", "", "nope", {{"command", "rm"}}, "no output")},
      {"plain ascii", "hello", expected_frame(true, "5 chars", "hello", "", {{"raw", "hello"}}, "hello")},
      {"plain two-byte letters count bytes", "\u00e9\u00e9\u00e9\u00e9\u00e9",
       expected_frame(true, "10 chars", "\u00e9\u00e9\u00e9\u00e9\u00e9", "",
                      {{"raw", "\u00e9\u00e9\u00e9\u00e9\u00e9"}}, "\u00e9\u00e9\u00e9\u00e9\u00e9")},
      {"json array", "[1,2]",
       expected_frame(true, "json 5 chars", "[\n  1,\n  2\n]", "", {1, 2}, "[ 1, 2 ]")},
      {"empty text", "", expected_frame(true, "0 chars", "", "", {{"raw", ""}}, "no output")},
  };
  for (const auto& c : cases) {
    const ToolResult got =
        tool_result_to_message(nullptr, "mystery", "{}", ToolKind::Other, ToolOperation::Other, c.outcome);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// A tool's own result becomes the message its JSON text became before tools handed back values:
// the text path is the oracle, invalid UTF-8 at the cuts included.
TEST(ToolResultToMessage, AResultBecomesWhatItsJsonTextBecame) {
  // The tool's own name, kind and key differ from the call's, so both paths must treat them alike
  // for the messages to match.
  const auto result = [](const std::function<void(ToolResult&)>& fill) {
    ToolResult r;
    r.tool_name = "own_name";
    r.kind = ToolKind::Read;
    r.operation = ToolOperation::Explored;
    r.key_path = "own key";
    r.executed = true;
    fill(r);
    return r;
  };
  // Invalid sequences where the head ends (character 20,000) and where the kept tail starts.
  const std::string broken =
      repeat("a", 19'999) + "\xe2\x82" + "\xff" + repeat("b", 40'001) + "\xfe" + repeat("c", 59'999) + "\xc3";
  const std::vector<std::pair<std::string, ToolResult>> cases = {
      {"blank summaries, long output", result([](ToolResult& r) {
         r.success = true;
         r.stdout_text = repeat("x", 100'000);
         r.response_summary = " ";
         // A fraction, a null and nested keys out of order are values that a trip through JSON
         // text could change.
         r.data = {{"lines", 3}, {"ratio", 0.7}, {"nested", {{"b", nullptr}, {"a", {1, 2}}}}};
       })},
      {"own summaries", result([](ToolResult& r) {
         r.response_summary = "R";
         r.input_summary = "I";
         r.output_summary = "O";
         r.stderr_text = repeat("\u00e9", 85'000);
       })},
      {"invalid UTF-8 at the cuts", result([&](ToolResult& r) {
         // Counting a broken sequence as one character, 19,999 letters plus one make the 20,000 of
         // the head, and 59,999 letters plus the stray last byte make the 60,000 of the tail.
         r.stdout_text = broken;
         r.stderr_text = broken;
         r.response_summary = "\xff";
       })},
      {"waiting for confirmation", result([](ToolResult& r) {
         r.requires_confirmation = true;
         r.executed = false;
         r.stdout_text = "Requires confirmation";
       })},
  };
  for (const auto& [name, value] : cases) {
    const auto text = value.serialize();
    ASSERT_TRUE(text) << name;
    const ToolResult from_value = tool_result_to_message(nullptr, "mystery", "{}", ToolKind::Other,
                                                         ToolOperation::Other, ToolReply(value));
    const ToolResult from_text = tool_result_to_message(nullptr, "mystery", "{}", ToolKind::Other,
                                                        ToolOperation::Other, ToolReply(*text));
    EXPECT_EQ(from_value.serialize(), from_text.serialize()) << name;
  }
}

}  // namespace
}  // namespace libdrov::llm::agents
