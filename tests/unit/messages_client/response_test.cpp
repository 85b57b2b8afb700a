/*
 * Feeds response texts to deserialize_messages_response and checks either what the record writes
 * back or the exact failure message. Accepted texts come out again through
 * serialize_messages_response, so dropped members and unknown words that are kept show up in one
 * comparison. Rejected texts pin the wording together with the line and column, which depend on
 * how far the reader had got. The last test takes the smaller pieces: the one-member writers and
 * the mapping from stop reason text to its kind.
 */
#include "messages_client/response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/write.h"
#include "base/record/read.h"

namespace libdrov::messages_client {
namespace {

struct TextCase {
  const char* name;
  const char* input;
  const char* expected;  // the value printed, or the failure text
};

// Has no braces of its own, because response_with splices it in as one more member.
constexpr const char* kUsage = R"("usage":{"input_tokens":5,"output_tokens":7})";

// The argument needs at least one member and no comma at either end: the text before it ends in a
// comma and another follows it, so an empty string would put two commas in a row.
std::string response_with(const std::string& members) {
  return R"({"id":"msg_1","type":"message","role":"assistant","model":"m",)" + members + "," + kUsage + "}";
}

TEST(MessagesResponse, ReadsAndWritesBackTheValue) {
  // Unknown members such as extra are dropped, and null for an optional member reads as absent, so
  // neither is written back. Input order is free. The count 4294967295 is the largest u32 and must
  // survive unchanged.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {response_with(R"("content":[])"),
       R"({"content":[],"id":"msg_1","model":"m","role":"assistant","type":"message","usage":{"input_tokens":5,"output_tokens":7}})"},
      {response_with(
           R"("content":[{"type":"text","text":"hi"}],"stop_reason":"end_turn","stop_sequence":"##","extra":{"a":1})"),
       R"({"content":[{"text":"hi","type":"text"}],"id":"msg_1","model":"m","role":"assistant","stop_reason":"end_turn","stop_sequence":"##","type":"message","usage":{"input_tokens":5,"output_tokens":7}})"},
      // A stop reason of null, and an unnamed type text, pass through.
      {R"({"usage":{"cache_read_input_tokens":null,"x":1,"output_tokens":7,"input_tokens":5},"stop_reason":null,"model":"m","content":[],"role":"user","type":"odd","id":"i"})",
       R"({"content":[],"id":"i","model":"m","role":"user","type":"odd","usage":{"input_tokens":5,"output_tokens":7}})"},
      // A reason beyond the five is kept as its text.
      {response_with(R"("content":[],"stop_reason":"refusal")"),
       R"({"content":[],"id":"msg_1","model":"m","role":"assistant","stop_reason":"refusal","type":"message","usage":{"input_tokens":5,"output_tokens":7}})"},
      {R"({"id":"i","type":"message","role":"assistant","content":[],"model":"m","usage":{"input_tokens":4294967295,"output_tokens":0,"cache_creation_input_tokens":1,"cache_read_input_tokens":2}})",
       R"({"content":[],"id":"i","model":"m","role":"assistant","type":"message","usage":{"cache_creation_input_tokens":1,"cache_read_input_tokens":2,"input_tokens":4294967295,"output_tokens":0}})"},
  };
  for (const auto& [input, expected] : rows) {
    auto read = deserialize_messages_response(input);
    // Stops the test before *read is used without a value; the error text is evaluated just when
    // the read has failed.
    ASSERT_TRUE(read) << input << ": " << read.error().message;
    EXPECT_EQ(base::json::write(serialize_messages_response(*read)), expected) << input;
  }
}

TEST(MessagesResponse, FailuresCarryThePositionOfTheText) {
  const std::vector<TextCase> rows = {
      {"empty object", "{}", "missing field `id` at line 1 column 2"},
      {"no content",
       R"({"id":"i","type":"t","role":"assistant","model":"m","usage":{"input_tokens":1,"output_tokens":1}})",
       "missing field `content` at line 1 column 97"},
      {"id twice", R"({"id":"i","id":"i"})", "duplicate field `id` at line 1 column 14"},
      {"role system", R"({"role":"system"})",
       "unknown variant `system`, expected `user` or `assistant` at line 1 column 16"},
      {"role capitalised", R"({"role":"User"})",
       "unknown variant `User`, expected `user` or `assistant` at line 1 column 14"},
      {"usage without input", R"({"usage":{"output_tokens":1}})",
       "missing field `input_tokens` at line 1 column 28"},
      {"count too large", R"({"usage":{"input_tokens":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 35"},
      {"count negative", R"({"usage":{"input_tokens":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 27"},
      {"count fraction", R"({"usage":{"input_tokens":1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 28"},
      {"stop reason a number", R"({"stop_reason":1})",
       "invalid type: integer `1`, expected a string at line 1 column 16"},
      {"block of another kind", R"({"content":[{"type":"server_tool_use"}]})",
       "unknown variant `server_tool_use`, expected one of `text`, `image`, `document`, `tool_use`, "
       "`tool_result`, "
       "`thinking`, `redacted_thinking`, `search_result` at line 1 column 37"},
      {"block member failing", "{\"content\":[\n{\"type\":\"text\",\"text\":1}]}",
       "invalid type: integer `1`, expected a string at line 2 column 25"},
      // A value cannot hold a member twice, so repeats inside blocks show in the text only.
      {"block type twice", R"({"content":[{"type":"text","text":"a","type":"text"}]})",
       "duplicate field `type` at line 1 column 44"},
      {"block member twice, first null",
       R"({"content":[{"type":"thinking","signature":null,"thinking":"a","signature":"s"}]})",
       "duplicate field `signature` at line 1 column 80"},
      {"source member twice",
       R"({"content":[{"type":"image","source":{"type":"file","file_id":"a","file_id":"b"}}]})",
       "duplicate field `file_id` at line 1 column 82"},
      {"trailing value",
       R"({"id":"i","type":"t","role":"user","content":[],"model":"m","usage":{"input_tokens":1,"output_tokens":1}} {})",
       "trailing characters at line 1 column 107"},
      {"malformed", R"({"id":)", "EOF while parsing a value at line 1 column 6"},
  };
  for (const TextCase& row : rows) {
    auto read = deserialize_messages_response(row.input);
    // A text that wrongly succeeds yields the word read, so the row fails by name and no error is
    // asked of a success.
    EXPECT_EQ(read ? std::string("read") : read.error().message, row.expected) << row.name;
  }
  // Read on its own, Usage names input_tokens first although both counts are missing.
  EXPECT_EQ(base::record::read_json<Usage>("{}").error().message,
            "missing field `input_tokens` at line 1 column 2");
}

TEST(MessagesResponse, EntryWritersAddOneMember) {
  nlohmann::json object = nlohmann::json::object();
  messages_role_entry(object, Role::User);
  messages_stop_reason_entry(object, StopReason{"pause_turn"});
  // The third argument, the cache creation count, is unset and adds no member, so three counts are
  // written.
  messages_usage_entry(object, Usage{1, 2, std::nullopt, 3});
  EXPECT_EQ(
      base::json::write(object),
      R"({"role":"user","stop_reason":"pause_turn","usage":{"cache_read_input_tokens":3,"input_tokens":1,"output_tokens":2}})");
  const std::vector<std::pair<std::string, StopReason::Kind>> kinds = {
      {"end_turn", StopReason::Kind::EndTurn},
      {"max_tokens", StopReason::Kind::MaxTokens},
      {"stop_sequence", StopReason::Kind::StopSequence},
      {"tool_use", StopReason::Kind::ToolUse},
      {"pause_turn", StopReason::Kind::PauseTurn},
      {"refusal", StopReason::Kind::Other},
      {"End_turn", StopReason::Kind::Other}};
  // Matching is exact, case included, so End_turn is Other. A reason of kind Other still keeps its
  // text, as the refusal row of the read test shows.
  for (const auto& [name, kind] : kinds) EXPECT_EQ(StopReason{name}.kind(), kind) << name;
}

}  // namespace
}  // namespace libdrov::messages_client
