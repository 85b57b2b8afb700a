/*
 * Checks the helpers that find and measure argument values in raw tool-call JSON without parsing
 * the whole text. Three helpers work on a single token: one counts the characters of a string
 * value, one gives its text, and the outline locates top-level values in an object or array.
 * Character counts are compared with what the real JSON reader yields, while outline results are
 * compared with the exact raw slice, quotes and escapes included.
 */
#include "llm/tools/builtin/args_outline.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json/read.h"
#include "base/unicode.h"
#include "llm/tools/builtin/tool_args.h"

namespace libdrov::llm::tools::builtin {
namespace {

// The reader is the oracle: a string value counts as many characters as it reads as.
std::size_t chars_as_read(std::string_view token) {
  // JSON forbids raw control characters inside strings, so a token holding a literal tab or line
  // feed fails here and is parsed again after escaping.
  auto value = base::json::parse(token);
  if (!value) value = base::json::parse(escape_control_chars(token));
  EXPECT_TRUE(value && value->is_string()) << token;
  return value && value->is_string() ? base::unicode::char_count(value->get<std::string>()) : 0;
}

TEST(ArgsOutline, StringCharactersAreThoseTheReaderSees) {
  const std::vector<std::string> readable = {
      R"("")",
      R"("abc")",
      R"("a\n\"b\\")",
      R"("\u00e9\u6f22")",
      R"("\ud83d\ude00 smile")",
      "\"\u00e9\u6f22\U0001F600\"",
      "\"tab\there\nline\"",
      "\"\xc2\x85 next line\"",
      R"("\/\b\f\r\t")",
  };
  for (const std::string& token : readable) {
    EXPECT_EQ(string_value_chars(token), chars_as_read(token)) << token;
  }
  for (const std::string token : {R"(12)", R"(")", R"("\u12")", R"("\u12zz")", R"({"a":1})"}) {
    EXPECT_EQ(string_value_chars(token), std::nullopt) << token;
  }
}

TEST(ArgsOutline, FindsTopLevelValuesWithoutReading) {
  struct Case {
    std::string name;
    std::string raw;
    std::optional<std::string> content;  // the raw text of "content", or of element 1
  };
  // Having an outline and having a value are separate outcomes: with "content" absent or given
  // twice the outline still exists, but the lookup gives nullopt.
  const std::vector<Case> cases = {
      {"object", R"({"file_path":"a","content":"text"})", R"("text")"},
      {"white space", " {\n \"content\" :\t\"text\" , \"append\": true }", R"("text")"},
      {"nested values are skipped", R"({"x":{"content":"no","y":["}",{"content":"no"}]},"content":"yes"})",
       R"("yes")"},
      {"quotes and brackets in strings", R"({"a":"}{\"]","content":"[\"x\"]"})", R"("[\"x\"]")"},
      {"escaped key", R"({"con\u0074ent":"text"})", R"("text")"},
      {"raw line break in a string", "{\"content\":\"a\nb\"}", "\"a\nb\""},
      {"trailing comma", R"({"content":"text",})", R"("text")"},
      {"left open after the value", R"({"file_path":"a","content":"text")", R"("text")"},
      {"code fence", "```json\n{\"content\":\"text\"}\n```", R"("text")"},
      {"array form", R"(["a.txt","text",false])", R"("text")"},
      {"other value", R"({"content":12})", "12"},
      {"absent", R"({"file_path":"a"})", std::nullopt},
      {"given twice", R"({"content":"a","content":"b"})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto outline = outline_tool_args(c.raw);
    ASSERT_TRUE(outline) << c.name;
    // The name serves the object form and the index the array form, so ["a.txt","text",false]
    // gives element 1, "text".
    const auto value = outline->value("content", 1);
    EXPECT_EQ(value ? std::optional<std::string>(*value) : std::nullopt, c.content) << c.name;
  }
  // Input cut off after a complete top-level value is accepted above; a cut inside a string or a
  // nested object gives no outline at all.
  for (const std::string raw :
       {"", "text", R"("content")", R"({"content")", R"({"content":"open)", R"({"a" 1})", R"({"a":1 "b":2})",
        R"({"a":{"b":1)", R"([1,,2])", R"({content:1})"}) {
    EXPECT_EQ(outline_tool_args(raw).has_value(), false) << raw;
  }
}

TEST(ArgsOutline, StringTextAllowsControlCharacters) {
  EXPECT_EQ(string_value_text(R"("a\u0074b")"), "atb");
  EXPECT_EQ(string_value_text("\"a\tb\""), "a\tb");
  EXPECT_EQ(string_value_text("12"), std::nullopt);
  EXPECT_EQ(string_value_text(R"("\x")"), std::nullopt);
}

}  // namespace
}  // namespace libdrov::llm::tools::builtin
