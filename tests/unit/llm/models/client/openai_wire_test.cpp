/*
 * Parses JSON text into the records for a streamed chunk and for a whole answer, writes them back
 * as JSON and compares the text. Failures are compared by message, including the column, so the
 * inputs must keep their exact spelling.
 */
#include "llm/models/client/openai_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/write.h"

namespace libdrov::llm::models::client {
namespace {

// Only three things fail here: choices that are missing or no list, an unknown finish reason, and
// content of the wrong type. Other misfits fall back: a missing index becomes 0, a "created" of
// 1.5 becomes null, and a prompt count of -1 becomes 0.
TEST(ChatCompletionChunkRecord, StrictOnlyWhereCallersActOnTheFailure) {
  struct Case {
    std::string name;
    std::string event;
    std::string expected;  // the chunk written out, or "ERR " and the failure
  };
  // The column is where the parser stood when it gave up. A missing field is known only at the
  // closing brace, column 10 of {"id":"x"}; an unknown reason is reported at its closing quote,
  // column 34.
  const std::vector<Case> cases = {
      {"lenient: unknown keys, missing index and delta, unusable counts",
       R"({"choices":[{"extra":1}],"created":1.5,"usage":{"prompt_tokens":-1,"reasoning":2},"x":[1]})",
       R"({"choices":[{"delta":{"content":null,"function_call":null,"refusal":null,"role":null,"tool_calls":null},)"
       R"("finish_reason":null,"index":0,"logprobs":null}],"created":null,"id":null,"model":null,"object":null,)"
       R"("service_tier":null,"system_fingerprint":null,"usage":{"completion_tokens":0,"completion_tokens_details":null,)"
       R"("prompt_tokens":0,"prompt_tokens_details":null,"total_tokens":0}})"},
      {"finish reason read", R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})",
       R"({"choices":[{"delta":{"content":null,"function_call":null,"refusal":null,"role":null,"tool_calls":null},)"
       R"("finish_reason":"tool_calls","index":0,"logprobs":null}],"created":null,"id":null,"model":null,"object":null,)"
       R"("service_tier":null,"system_fingerprint":null,"usage":null})"},
      {"choices missing", R"({"id":"x"})", "ERR missing field `choices` at line 1 column 10"},
      {"choices not a list", R"({"choices":{}})",
       "ERR invalid type: map, expected a sequence at line 1 column 11"},
      {"unknown finish reason", R"({"choices":[{"finish_reason":"eos"}]})",
       "ERR unknown variant `eos`, expected one of `stop`, `length`, `tool_calls`, `content_filter`, "
       "`function_call` at line 1 column 34"},
      {"content of the wrong type", R"({"choices":[{"delta":{"content":1}}]})",
       "ERR invalid type: integer `1`, expected a string at line 1 column 33"},
  };
  for (const Case& c : cases) {
    auto r = parse_chunk(c.event);
    // An event without usage is written with a null usage here, whereas the stream decoder's own
    // chunks show zeros.
    EXPECT_EQ(r ? base::json::write(chunk_to_json(*r)) : "ERR " + r.error().message, c.expected) << c.name;
  }
}

// The usage is written under its wire names and again as five figures: prompt_tokens 9 gives
// input_tokens 9, completion_tokens 4 gives output_tokens 4, and reasoning_tokens 2 gives
// output_thinking_tokens 2. The two cache figures are 0 because the input names none.
TEST(ChatCompletionResponseRecord, WrittenWholeWithTheFiveUsageFigures) {
  auto r = parse_response(
      R"({"id":"r","object":"chat.completion","created":5,"model":"m","choices":[{"index":0,"message":{"role":"assistant",)"
      R"("content":"hi","tool_calls":[{"id":"c1","type":"function","function":{"name":"core_ls","arguments":"{}"}}]},)"
      R"("finish_reason":"tool_calls"}],"usage":{"prompt_tokens":9,"completion_tokens":4,"total_tokens":13,)"
      R"("completion_tokens_details":{"reasoning_tokens":2}}})");
  // Stops the test here on a failed parse, since the next step reads the record.
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(
      base::json::write(response_to_json(*r)),
      R"({"choices":[{"finish_reason":"tool_calls","index":0,"logprobs":null,"message":{"content":"hi",)"
      R"("function_call":null,"refusal":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{}",)"
      R"("name":"core_ls"},"id":"c1","type":"function"}]}}],"created":5,"id":"r","model":"m",)"
      R"("object":"chat.completion","service_tier":null,"system_fingerprint":null,"usage":{)"
      R"("cache_creation_input_tokens":0,"completion_tokens":4,"completion_tokens_details":{)"
      R"("accepted_prediction_tokens":null,"audio_tokens":null,"reasoning_tokens":2,"rejected_prediction_tokens":null},)"
      R"("input_cached_tokens":0,"input_tokens":9,"output_thinking_tokens":2,"output_tokens":4,"prompt_tokens":9,)"
      R"("prompt_tokens_details":null,"total_tokens":13}})");
  // A complete document must be followed by nothing but blanks: the object ends at column 14, and
  // the x at column 16 is refused.
  EXPECT_EQ(parse_response(R"({"choices":[]} x)").error().message, "trailing characters at line 1 column 16");
}

}  // namespace
}  // namespace libdrov::llm::models::client
