// History messages against texts produced by serde_json reading and writing the same record
// shapes (tests/fixtures/llm/messages.tsv: name, input text, written list or "ERR " failure).
#include "llm/models/message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "base/record/writer.h"

#include "support/fixture_table.h"

namespace libdrov::llm::models {
namespace {

TEST(OpenAiMessage, ReadsAndWritesAsTheTableSays) {
  const auto rows = testing::read_table("llm/messages.tsv");
  // A table that was emptied or cut short would let the loop pass while checking little, so a
  // minimum row count is required first.
  ASSERT_GE(rows.size(), 30u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    const std::string input = testing::json_cell(row[1]);
    auto read = parse_messages_json(input);
    // A failed read becomes "ERR " plus its message, so one comparison covers both rows that parse
    // and rows that must be refused.
    const std::string got = read ? serialize_messages_json(*read) : "ERR " + read.error().message;
    EXPECT_EQ(got, testing::json_cell(row[2])) << row[0];
  }
}

TEST(OpenAiMessage, ToolCallListTextRoundTrips) {
  struct Case {
    std::string name;
    std::vector<OpenAiToolCall> calls;
    std::string text;
  };
  // Each text is used in both directions: written from the calls, then parsed back and compared
  // with them. The keys go in as z, a and come out as a, z, so insertion order does not survive
  // writing.
  const std::vector<Case> cases = {
      {"empty list", {}, "[]"},
      {"object arguments sorted",
       {{"c1", "core_ls", {{"z", 1}, {"a", "x"}}}},
       R"([{"id":"c1","name":"core_ls","arguments":{"a":"x","z":1}}])"},
      {"string and null arguments",
       {{"a", "n", "raw {"}, {"b", "m", nullptr}},
       R"([{"id":"a","name":"n","arguments":"raw {"},{"id":"b","name":"m","arguments":null}])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serialize_tool_calls_json(c.calls), c.text) << c.name;
    auto back = parse_tool_calls_json(c.text);
    ASSERT_TRUE(back) << c.name << ": " << back.error().message;
    EXPECT_EQ(*back, c.calls) << c.name;
  }
  // Column 11 is the closing brace in `[{"id":"a"}]`: a missing field is noticed only once the
  // object ends.
  EXPECT_EQ(parse_tool_calls_json(R"([{"id":"a"}])").error().message,
            "missing field `name` at line 1 column 11");
}

// The direct writer against the record tree it replaced, on arguments whose text is easy to get
// wrong; each row also states the expected text so both writers are pinned.
TEST(OpenAiMessage, ToolCallListTextEqualsTheRecordTreeText) {
  struct Case {
    std::string name;
    std::vector<OpenAiToolCall> calls;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"nested objects sorted at every level",
       {{"c", "n", nlohmann::json::parse(R"({"b":{"z":[1,{"y":2,"x":[]}],"a":{}},"a":null})")}},
       R"([{"id":"c","name":"n","arguments":{"a":null,"b":{"a":{},"z":[1,{"x":[],"y":2}]}}}])"},
      {"unicode kept as UTF-8",
       {{"\u00e9", "n\u00f1", {{"k", "\u65e5\u672c \U0001F600"}}}},
       "[{\"id\":\"\u00e9\",\"name\":\"n\u00f1\",\"arguments\":{\"k\":\"\u65e5\u672c \U0001F600\"}}]"},
      {"control characters, quotes and backslashes escaped",
       {{"a\"b", "c\\d", {{"t\n", std::string("\b\f\r\t\x01\x1f\x7f\0", 8)}}}},
       R"([{"id":"a\"b","name":"c\\d","arguments":{"t\n":"\b\f\r\t\u0001\u001f)"
       "\x7f"
       R"(\u0000"}}])"},
      {"invalid UTF-8 becomes U+FFFD",
       {{"\xff", "n", "\xc3"}},
       "[{\"id\":\"\xEF\xBF\xBD\",\"name\":\"n\",\"arguments\":\"\xEF\xBF\xBD\"}]"},
      {"floats in shortest form, integers exact",
       {{"f", "n",
         nlohmann::json::parse(
             R"([1.0,0.1,-0.0,1e20,1.5e-7,123456789012345678,18446744073709551615,-9223372036854775808])")}},
       R"([{"id":"f","name":"n","arguments":[1.0,0.1,-0.0,1e20,1.5e-7,123456789012345678,)"
       R"(18446744073709551615,-9223372036854775808]}])"},
      {"non-finite floats as null",
       {{"f", "n", {{"inf", std::numeric_limits<double>::infinity()}, {"nan", std::nan("")}}}},
       R"([{"id":"f","name":"n","arguments":{"inf":null,"nan":null}}])"},
      {"scalars, empty containers and several calls",
       {{"a", "n", true},
        {"b", "m", nlohmann::json::array()},
        {"c", "o", nlohmann::json::object()},
        {"", "", 0}},
       R"([{"id":"a","name":"n","arguments":true},{"id":"b","name":"m","arguments":[]},)"
       R"({"id":"c","name":"o","arguments":{}},{"id":"","name":"","arguments":0}])"},
      {"byte strings follow the record writer",
       {{"b", "n", {{"k", nlohmann::json::binary({1, 2})}}}},
       R"([{"id":"b","name":"n","arguments":{"k":null}}])"},
  };
  for (const Case& c : cases) {
    // The tree text is compared with the literal first and the direct writer with the tree second,
    // so a failure shows which of the two moved.
    const std::string tree = base::json::write(base::record::write_value(c.calls));
    EXPECT_EQ(tree, c.text) << c.name;
    EXPECT_EQ(serialize_tool_calls_json(c.calls), tree) << c.name;
  }
}

TEST(OpenAiMessage, RolesReadFromTheirJsonForms) {
  // A role reads from a plain string or from an object with one key and a null value. Case
  // matters: "Tool" is refused, at column 6, its closing quote.
  EXPECT_EQ(deserialize_openai_role(R"("assistant")").value(), OpenAiRole::Assistant);
  EXPECT_EQ(deserialize_openai_role(R"({"system":null})").value(), OpenAiRole::System);
  EXPECT_EQ(
      deserialize_openai_role(R"("Tool")").error().message,
      "unknown variant `Tool`, expected one of `system`, `user`, `assistant`, `tool` at line 1 column 6");
}

TEST(OpenAiMessage, SingleValuesReadAlone) {
  // An array fills the fields by position. The two-element tool call stops before its arguments,
  // which then read as null.
  EXPECT_EQ(parse_message_json(R"(["tool","out",null,null,"c"])").value(),
            (OpenAiMessage{OpenAiRole::Tool, "out", std::nullopt, std::nullopt, "c"}));
  EXPECT_EQ(parse_tool_call_json(R"(["i","n"])").value(), (OpenAiToolCall{"i", "n", nullptr}));
  // The object ends at column 15 and reads well alone; the 1 at column 17 makes the whole text
  // fail, so leftovers are not ignored.
  EXPECT_EQ(parse_message_json(R"({"role":"user"} 1)").error().message,
            "trailing characters at line 1 column 17");
}

TEST(OpenAiMessage, CloneSharesNothing) {
  OpenAiMessage original{OpenAiRole::Assistant, "text", "why",
                         std::vector<OpenAiToolCall>{{"c", "n", {{"k", 1}}}}, std::nullopt};
  // Taken before the clone is changed, so the last check has an untouched value to compare with.
  // The changes reach three depths: the text, a value inside one call's arguments, and the length
  // of the call list.
  const OpenAiMessage before = original;
  OpenAiMessage copy = clone_openai_message(original);
  EXPECT_EQ(copy, original);
  copy.content += "!";
  (*copy.tool_calls)[0].arguments["k"] = 2;
  copy.tool_calls->push_back({"d", "m", nullptr});
  EXPECT_EQ(original, before);
}

TEST(ToolCallIds, DerivedIdsStayApart) {
  // The number is used only when the name is taken. "call_core_ls" is reserved, so asking with 1
  // gives "_1"; "call_core_view" is free and comes back bare despite its 2. Returned ids count as
  // taken too, so asking again with 1 steps on to "_2".
  ToolCallIds ids;
  ids.reserve("call_core_ls");
  EXPECT_EQ(ids.unique("call_core_ls", 1), "call_core_ls_1");
  EXPECT_EQ(ids.unique("call_core_view", 2), "call_core_view");
  EXPECT_EQ(ids.unique("call_core_ls", 1), "call_core_ls_2");
}

}  // namespace
}  // namespace libdrov::llm::models
