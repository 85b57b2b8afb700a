/*
 * Checks the text renderers that turn messages into input for the summariser or into a readable
 * transcript. tool_result_digest shortens one stored tool result to a line, render_event_lines
 * numbers the events and uses such digests for tool messages, and render_digest_lines writes a
 * transcript with a total limit. The expected strings are exact, so spacing, order, redaction and
 * cuts are all part of the contract. Limits count bytes, and a cut never splits a UTF-8 character.
 */
#include "session/compaction/digest.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/unicode.h"

namespace libdrov::session::compaction {
namespace {

using llm::models::OpenAiRole;
using llm::models::OpenAiToolCall;

// Takes the character first, the reverse of the std::string constructor it calls.
std::string rep(char c, std::size_t n) { return std::string(n, c); }

// Despite its name, the function adds no ellipsis: "abc" with a budget of 2 gives just "ab".
TEST(CutWithEllipsis, CutsAtCharacterBoundariesOnly) {
  struct Case {
    std::string text;
    std::size_t budget;
    std::string expected;
  };
  // Each of the two Chinese characters takes 3 bytes. A budget of 5 holds the first and drops the
  // second, and a budget of 2 holds none, which leaves an empty string.
  const std::vector<Case> cases = {
      {"abc", 3, "abc"}, {"abc", 2, "ab"}, {"abc", 0, ""}, {"\u4e00\u4e8c", 5, "\u4e00"}, {"\u4e00", 2, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cut_with_ellipsis(c.text, c.budget), c.expected) << c.text << c.budget;
}

TEST(ToolResultDigest, ReadsTheStoredResult) {
  struct Case {
    std::string name;
    std::string content;
    std::size_t max_bytes;
    std::string expected;
  };
  // The line is built as tool name, key path if there is one, ok or fail, then a detail. A
  // response_summary that is present wins even when empty; otherwise the sizes of stdout and
  // stderr are shown, unless both are empty. A stderr that is not a string counts as 0 bytes, and
  // a success that is not a boolean counts as a failure.
  const std::vector<Case> cases = {
      {"plain text", "command not found", 2000, "unknown fail"},
      {"JSON that is not an object", "[1,2]", 2000, "unknown fail"},
      {"success without summary or output", R"({"tool_name":"core_view","key_path":"src/a.rs","success":true,
        "stdout":"","stderr":""})",
       2000, "core_view src/a.rs ok"},
      {"no key path", R"({"tool_name":"core_ls","success":true})", 2000, "core_ls ok"},
      {"empty summary wins over the output sizes",
       R"({"tool_name":"core_ls","key_path":".","success":true,"stdout":"abc","response_summary":""})", 2000,
       "core_ls . ok"},
      {"output sizes when there is no summary",
       R"({"tool_name":"core_bash","success":false,"stdout":"abc","stderr":7})", 2000,
       "core_bash fail - stdout=3B stderr=0B"},
      {"success that is not a boolean", R"({"tool_name":"t","success":"true","response_summary":"s"})", 2000,
       "t fail - s"},
      {"no tool name", R"(  {"success":true,"response_summary":"Listed 2 entries"} )", 2000,
       "unknown ok - Listed 2 entries"},
      {"secrets replaced",
       R"({"tool_name":"t","success":true,"response_summary":"sk-)" + rep('z', 80) + "\"}", 2000, "REDACTED"},
      {"cut to the limit with a mark", R"({"tool_name":"core_view","key_path":"README.md","success":true})",
       10, "core_view \u2026"},
      {"cut inside a character", R"({"tool_name":"\u5de5\u5177","success":true})", 4, "\u5de5\u2026"},
  };
  // Where a cut happens the ellipsis is added after the limit: 10 bytes hold "core_view " and the
  // mark follows.
  for (const auto& c : cases) EXPECT_EQ(tool_result_digest(c.content, c.max_bytes), c.expected) << c.name;
}

TEST(EventLines, NumberEveryArchivedEvent) {
  // Of the six array entries only the first three have a usable name; the empty name, the object
  // without one and the number are skipped. The text after the closing tag is dropped too.
  const std::string block_text =
      "Checking.  <agent_tool_calls_json> "
      "[{\"id\":\"1\",\"name\":\"core_ls\",\"arguments\":{\"path\":\".\"}},"
      "{\"name\":\"core_bash\",\"arguments\":\"ls "
      "-la\"},{\"name\":\"core_view\"},{\"name\":\"\"},{\"id\":\"x\"},7]"
      "</agent_tool_calls_json> trailing";
  struct Case {
    std::string name;
    std::vector<OpenAiMessage> messages;
    std::string expected;
  };
  // Numbers count events, not messages: a blank user message uses none, while an empty assistant
  // message does. String arguments print with JSON quotes when they come from the tool_calls
  // field, but bare when read from an embedded block. The quote counts towards the 400 bytes, so
  // 399 letters follow it. Redaction works on the finished line and can take part of the label, as
  // in "1. UREDACTED".
  const std::vector<Case> cases = {
      {"nothing archived", {}, ""},
      {"blank user text gives no event; reasoning and calls follow the line",
       {{OpenAiRole::User, "  \n ", {}, {}, {}},
        {OpenAiRole::User, "  Fix the bug  ", " think ", {}, {}},
        {OpenAiRole::Assistant,
         " On it ",
         {},
         std::vector<OpenAiToolCall>{{"c1", "core_view", {{"file_path", "a.rs"}}},
                                     {"c2", "core_bash", "ls -la"}},
         {}},
        {OpenAiRole::Tool, R"({"tool_name":"core_view","key_path":"a.rs","success":true})", {}, {}, "c1"},
        {OpenAiRole::Tool, "oops", {}, {}, "c2"}},
       "1. USER: Fix the bug\n   THINKING: think\n"
       "2. ASSISTANT: On it\n   TOOL_CALL: core_view {\"file_path\":\"a.rs\"}\n   TOOL_CALL: core_bash \"ls "
       "-la\"\n"
       "3. TOOL_RESULT: core_view a.rs ok\n"
       "4. TOOL_RESULT: unknown fail"},
      {"an empty assistant message is still an event; an empty reasoning still shows",
       {{OpenAiRole::Assistant, "", "", std::vector<OpenAiToolCall>{}, {}}},
       "1. ASSISTANT: \n   THINKING: "},
      {"calls read from an embedded block",
       {{OpenAiRole::Assistant, block_text, {}, {}, {}}},
       "1. ASSISTANT: Checking.\n   TOOL_CALL: core_ls {\"path\":\".\"}\n   TOOL_CALL: core_bash ls -la\n"
       "   TOOL_CALL: core_view "},
      {"a block that does not read gives no calls",
       {{OpenAiRole::Assistant,
         "Text <agent_tool_calls_json>{\"name\":\"x\"}</agent_tool_calls_json>",
         {},
         {},
         {}}},
       "1. ASSISTANT: Text"},
      {"a closing tag before the opening one counts as no block",
       {{OpenAiRole::Assistant, "a </agent_tool_calls_json> b <agent_tool_calls_json>", {}, {}, {}}},
       "1. ASSISTANT: a </agent_tool_calls_json> b <agent_tool_calls_json>"},
      {"texts cut to 800 bytes, reasoning and arguments to 400",
       {{OpenAiRole::User, rep('u', 900), rep('r', 500), {}, {}},
        {OpenAiRole::Assistant, "", {}, std::vector<OpenAiToolCall>{{"c", "t", rep('a', 500)}}, {}}},
       "1. USER: " + rep('u', 800) + "\n   THINKING: " + rep('r', 400) +
           "\n2. ASSISTANT: \n   TOOL_CALL: t \"" + rep('a', 399)},
      {"each line redacted",
       {{OpenAiRole::User, "my OPENAI_API_KEY=abc is here", {}, {}, {}}},
       "1. UREDACTED"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_event_lines(c.messages, 2000), c.expected) << c.name;
}

TEST(DigestLines, RendersATranscriptWithinItsLimit) {
  // Unlike the event lines, the transcript includes the system message. Blank reasoning is left
  // out, and the tool call does not appear at all.
  const std::vector<OpenAiMessage> messages = {
      {OpenAiRole::System, " Be brief. ", {}, {}, {}},
      {OpenAiRole::User, "hi", "  ", {}, {}},
      {OpenAiRole::Assistant, "", " plan ", std::vector<OpenAiToolCall>{{"c", "core_ls", {}}}, {}},
      {OpenAiRole::Tool, "token=abc", {}, {}, "c"},
  };
  // Redaction also runs over the headings here: the secret in the fourth message takes most of
  // "[4] tool" with it.
  EXPECT_EQ(render_digest_lines(messages),
            "[1] system\nBe brief.\n\n[2] user\nhi\n\n[3] assistant\n\n\n<thinking>\nplan\n</thinking>\n\n"
            "[REDACTED");

  std::vector<OpenAiMessage> long_list;
  // Each message ends in a two-byte character, so the limit may fall in the middle of one.
  for (int i = 0; i < 20; ++i) long_list.push_back({OpenAiRole::User, rep('x', 2999) + "\u00e9", {}, {}, {}});
  const std::string long_text = render_digest_lines(long_list);
  ASSERT_TRUE(long_text.ends_with("\u2026"));
  // The ellipsis takes 3 bytes in UTF-8; without it the body can be measured against the limit.
  const std::string body = long_text.substr(0, long_text.size() - 3);
  EXPECT_LE(body.size(), kDigestTranscriptLimit);
  // The widest character in the body has 2 bytes, so stepping back to a boundary costs at most one
  // byte.
  EXPECT_GE(body.size(), kDigestTranscriptLimit - 1);
  EXPECT_TRUE(base::unicode::is_valid_utf8(long_text));
  EXPECT_EQ(render_digest_lines({}), "");
}

}  // namespace
}  // namespace libdrov::session::compaction
