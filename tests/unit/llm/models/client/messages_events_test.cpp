#include "llm/models/client/messages_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/chunk_json.h"

namespace libdrov::llm::models::client {
namespace {

using nlohmann::json;

// Runs the events through one fresh state; the chunks of all of them, in order, as one array.
json convert(const std::vector<std::string>& events) {
  MessagesStreamState state;
  json chunks = json::array();
  for (const std::string& text : events) {
    auto got = handle_stream_event(state, json::parse(text));
    if (!got) {
      chunks.push_back({{"failure", got.error().message}});
      continue;
    }
    for (const ChatChunk& chunk : *got) chunks.push_back(test::sparse_json(chunk));
  }
  return chunks;
}

struct Row {
  const char* name;
  std::vector<std::string> events;
  const char* expected;  // the JSON array of chunks
};

void expect_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) EXPECT_EQ(convert(row.events), json::parse(row.expected)) << row.name;
}

const std::string kTextBlock =
    R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})";

std::string text_delta(const std::string& text, int index = 0) {
  return json{
      {"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "text_delta"}, {"text", text}}}}
      .dump();
}

TEST(HandleStreamEvent, EventsWithoutChunks) {
  expect_rows({
      {"ping", {R"({"type":"ping"})"}, "[]"},
      {"block stop", {R"({"type":"content_block_stop","index":0})"}, "[]"},
      {"unknown type", {R"({"type":"message_pause"})"}, "[]"},
      {"no type", {R"({"index":0})"}, "[]"},
      {"type not a string", {R"({"type":7})"}, "[]"},
      {"not an object", {R"(["message_stop"])", R"("message_stop")"}, "[]"},
      {"message start without usage", {R"({"type":"message_start","message":{"id":"m"}})"}, "[]"},
      {"empty text block", {kTextBlock}, "[]"},
      {"empty text delta", {text_delta("")}, "[]"},
      {"thinking block and deltas",
       {R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"hm"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"s"}})"},
       "[]"},
      {"json delta of a block never started",
       {R"({"type":"content_block_delta","index":3,"delta":{"type":"input_json_delta","partial_json":"{"}})"},
       "[]"},
      {"message delta with neither usage nor stop reason", {R"({"type":"message_delta","delta":{}})"}, "[]"},
  });
}

TEST(HandleStreamEvent, UsageAtStartAndDelta) {
  expect_rows({
      {"start: cache reads count as input",
       {R"({"type":"message_start","message":{"usage":{"input_tokens":10,"cache_read_input_tokens":90,
           "cache_creation_input_tokens":5,"output_tokens":1}}})"},
       R"([{"usage":{"input_tokens":100,"input_cached_tokens":90,"output_tokens":1,
           "output_thinking_tokens":0,"cache_creation_input_tokens":5}}])"},
      {"start: figures that are not non-negative integers count as 0",
       {R"({"type":"message_start","message":{"usage":{"input_tokens":-3,"cache_read_input_tokens":1.5,
           "cache_creation_input_tokens":"5","output_tokens":null}}})"},
       R"([{"usage":{"input_tokens":0,"input_cached_tokens":0,"output_tokens":0,
           "output_thinking_tokens":0,"cache_creation_input_tokens":0}}])"},
      {"start: the input sum saturates",
       {R"({"type":"message_start","message":{"usage":{"input_tokens":18446744073709551615,
           "cache_read_input_tokens":5,"output_tokens":2}}})"},
       R"([{"usage":{"input_tokens":18446744073709551615,"input_cached_tokens":5,"output_tokens":2,
           "output_thinking_tokens":0,"cache_creation_input_tokens":0}}])"},
      {"delta: usage first, then the stop reason as sent",
       {R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":42}})"},
       R"([{"usage":{"output_tokens":42,"output_thinking_tokens":0,"input_tokens":0,"input_cached_tokens":0,)"
       R"("cache_creation_input_tokens":0}},
           {"choices":[{"delta":{"content":""},"finish_reason":"tool_use"}]}])"},
  });
}

TEST(HandleStreamEvent, TextAndStructuredToolCalls) {
  const std::string tool_a =
      R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_a","name":"core_view","input":{}}})";
  const std::string tool_b =
      R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_b","name":"core_bash","input":{}}})";
  auto json_delta = [](int index, const char* fragment) {
    return json{{"type", "content_block_delta"},
                {"index", index},
                {"delta", {{"type", "input_json_delta"}, {"partial_json", fragment}}}}
        .dump();
  };
  expect_rows({
      {"text block with initial text, then deltas",
       {R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":"Hi"}})",
        text_delta(" there")},
       R"([{"choices":[{"delta":{"content":"Hi"}}]},{"choices":[{"delta":{"content":" there"}}]}])"},
      {"tool calls numbered per stream, fragments repeat id and name",
       {kTextBlock, tool_a, tool_b, json_delta(2, "{\"command\":"), json_delta(1, ""),
        json_delta(2, "\"ls\"}")},
       R"([
         {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"toolu_a","type":"function","function":{"name":"core_view","arguments":""}}]}}]},
         {"choices":[{"delta":{"tool_calls":[{"index":1,"id":"toolu_b","type":"function","function":{"name":"core_bash","arguments":""}}]}}]},
         {"choices":[{"delta":{"tool_calls":[{"index":1,"id":"toolu_b","type":"function","function":{"name":"core_bash","arguments":"{\"command\":"}}]}}]},
         {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"toolu_a","type":"function","function":{"name":"core_view","arguments":""}}]}}]},
         {"choices":[{"delta":{"tool_calls":[{"index":1,"id":"toolu_b","type":"function","function":{"name":"core_bash","arguments":"\"ls\"}"}}]}}]}
       ])"},
      {"a call without id or name gets a derived id, never an empty one",
       {R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","input":{}}})",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":" ","input":{}}})"},
       R"([
         {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_unknown","type":"function","function":{"name":"unknown","arguments":""}}]}}]},
         {"choices":[{"delta":{"tool_calls":[{"index":1,"id":"call_unknown_1","type":"function","function":{"name":"unknown","arguments":""}}]}}]}
       ])"},
  });
}

TEST(HandleStreamEvent, MessageStopReadsTheEmbeddedBlock) {
  const std::string stop = R"({"type":"message_stop"})";
  const std::string finish_stop = R"({"choices":[{"delta":{"content":""},"finish_reason":"stop"}]})";
  auto content = [](const std::string& text) {
    return json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump();
  };
  const std::string block =
      "I will "
      "look.\n\n<agent_tool_calls_json>[{\"name\":\"core_view\",\"arguments\":\"{\\\"path\\\":\\\"a\\\"}\"}]"
      "</agent_tool_calls_json>";
  const std::string view_call =
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_core_view","type":"function","function":{"name":"core_view","arguments":"{\"path\":\"a\"}"}}]}}]})";
  expect_rows({
      {"no stop reason before: finish with stop", {stop}, ("[" + finish_stop + "]").c_str()},
      {"after a stop reason nothing more",
       {R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})", stop},
       R"([{"choices":[{"delta":{"content":""},"finish_reason":"end_turn"}]}])"},
      {"two stop reasons give two finish chunks",
       {R"({"type":"message_delta","delta":{"stop_reason":"pause_turn"}})",
        R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})"},
       R"([{"choices":[{"delta":{"content":""},"finish_reason":"pause_turn"}]},
           {"choices":[{"delta":{"content":""},"finish_reason":"end_turn"}]}])"},
      {"block split across deltas becomes calls, then finish",
       {kTextBlock, text_delta(block.substr(0, 30)), text_delta(block.substr(30)), stop},
       ("[" + content(block.substr(0, 30)) + "," + content(block.substr(30)) + "," + view_call + "," +
        finish_stop + "]")
           .c_str()},
      {"calls after a stop reason come after its finish chunk",
       {text_delta(block), R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})", stop},
       ("[" + content(block) + R"(,{"choices":[{"delta":{"content":""},"finish_reason":"end_turn"}]},)" +
        view_call + "]")
           .c_str()},
      {"a repeated stop hands the calls out once",
       {text_delta(block), stop, stop},
       ("[" + content(block) + "," + view_call + "," + finish_stop + "]").c_str()},
  });
}

TEST(HandleStreamEvent, EmbeddedCallMembers) {
  struct Case {
    const char* name;
    std::string text;
    const char* calls;  // the tool_calls array of the block's chunk, or "" for no such chunk
  };
  const std::string open = "<agent_tool_calls_json>";
  const std::string close = "</agent_tool_calls_json>";
  const std::vector<Case> cases = {
      {"arguments that are not a string count as missing",
       open + R"([{"id":"c1","name":"a","arguments":{"x":1}}])" + close,
       R"([{"index":0,"id":"c1","type":"function","function":{"name":"a","arguments":"{}"}}])"},
      {"a call that is not an object gets the defaults", open + "[7]" + close,
       R"([{"index":0,"id":"call_unknown","type":"function","function":{"name":"unknown","arguments":"{}"}}])"},
      {"calls without ids get distinct ids", open + R"([{"name":"a"},{"name":"a"}])",
       R"([{"index":0,"id":"call_a","type":"function","function":{"name":"a","arguments":"{}"}},
           {"index":1,"id":"call_a_1","type":"function","function":{"name":"a","arguments":"{}"}}])"},
      {"an empty array gives no calls", open + "[]" + close, ""},
      {"an object is not a block", open + R"({"name":"a"})" + close, ""},
      {"text after the array is not a block", open + R"([{"name":"a"}] and more)" + close, ""},
  };
  for (const Case& c : cases) {
    json expected = json::array();
    if (*c.calls != '\0')
      expected.push_back({{"choices", {{{"delta", {{"tool_calls", json::parse(c.calls)}}}}}}});
    expected.push_back({{"choices", {{{"delta", {{"content", ""}}}, {"finish_reason", "stop"}}}}});
    json got = convert({text_delta(c.text), R"({"type":"message_stop"})"});
    got.erase(got.begin());  // the content chunk of the text
    EXPECT_EQ(got, expected) << c.name;
  }
}

TEST(HandleStreamEvent, EmbeddedCallsFollowTheStructuredOnes) {
  // The block reuses the structured call's name: its derived id must still differ, and its index
  // must not merge its arguments into the structured call's.
  expect_rows(
      {{"numbered from the count of calls so far",
        {R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","name":"a","input":{}}})",
         text_delta(R"(<agent_tool_calls_json>[{"name":"a","arguments":"{}"}]</agent_tool_calls_json>)", 1),
         R"({"type":"message_stop"})"},
        R"([
         {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_a","type":"function","function":{"name":"a","arguments":""}}]}}]},
         {"choices":[{"delta":{"content":"<agent_tool_calls_json>[{\"name\":\"a\",\"arguments\":\"{}\"}]</agent_tool_calls_json>"}}]},
         {"choices":[{"delta":{"tool_calls":[{"index":1,"id":"call_a_1","type":"function","function":{"name":"a","arguments":"{}"}}]}}]},
         {"choices":[{"delta":{"content":""},"finish_reason":"stop"}]}
       ])"}});
}

TEST(HandleStreamEvent, ThinkingNeverReachesTheBlockRead) {
  MessagesStreamState state;
  ASSERT_TRUE(handle_stream_event(
      state, json::parse(R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta",
          "thinking":"<agent_tool_calls_json>[{\"name\":\"a\"}]</agent_tool_calls_json>"}})")));
  ASSERT_TRUE(handle_stream_event(state, json::parse(text_delta("Hi"))));
  EXPECT_EQ(state.accumulated_text, "Hi");
  EXPECT_EQ(*handle_stream_event(state, json::parse(R"({"type":"message_stop"})")),
            std::vector<ChatChunk>{chunk_from_json(
                json::parse(R"({"choices":[{"delta":{"content":""},"finish_reason":"stop"}]})"))});
}

TEST(HandleStreamEvent, KeptTextIsBoundedButEveryPieceIsHandedOn) {
  MessagesStreamState state;
  state.accumulated_text.assign(kMaxAccumulatedTextBytes - 3, 'x');
  EXPECT_EQ(*handle_stream_event(state, json::parse(text_delta("abcdef"))),
            std::vector<ChatChunk>{
                chunk_from_json(json::parse(R"({"choices":[{"delta":{"content":"abcdef"}}]})"))});
  ASSERT_TRUE(handle_stream_event(state, json::parse(text_delta("g"))));
  EXPECT_EQ(state.accumulated_text.size(), kMaxAccumulatedTextBytes);
  EXPECT_TRUE(state.accumulated_text.ends_with("xabc"));
}

TEST(HandleStreamEvent, FailuresLeaveTheStateAlone) {
  struct Case {
    const char* name;
    const char* event;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"message of the error object",
       R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       "Anthropic stream error: Overloaded"},
      {"error given as a text", R"({"type":"error","error":"gone"})", "Anthropic stream error: gone"},
      {"no message", R"({"type":"error","error":{"type":"x","message":3}})",
       "Anthropic stream error: Unknown Anthropic error"},
      {"no error member", R"({"type":"error"})", "Anthropic stream error: Unknown Anthropic error"},
      // The session compacts and retries on a failure that names the full window; taken as a
      // stop reason, the cut answer would pass for a whole one.
      {"the context window filled up",
       R"({"type":"message_delta","delta":{"stop_reason":"model_context_window_exceeded"},"usage":{"output_tokens":9}})",
       "Anthropic stream error: the model's context window is full (model_context_window_exceeded)"},
  };
  for (const Case& c : cases) {
    MessagesStreamState state;
    ASSERT_TRUE(handle_stream_event(
        state,
        json::parse(
            R"({"type":"content_block_start","index":4,"content_block":{"type":"tool_use","id":"t","name":"n"}})")));
    ASSERT_TRUE(handle_stream_event(state, json::parse(text_delta("so far"))));
    auto got = handle_stream_event(state, json::parse(c.event));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message, c.expected) << c.name;
    EXPECT_EQ(state.accumulated_text, "so far") << c.name;
    EXPECT_EQ(state.tool_uses, (std::map<std::uint64_t, StreamedToolUse>{{4, {"t", 0, "n"}}})) << c.name;
    EXPECT_EQ(state.tool_call_count, 1u) << c.name;
    EXPECT_FALSE(state.finish_sent) << c.name;
  }
}

}  // namespace
}  // namespace libdrov::llm::models::client
