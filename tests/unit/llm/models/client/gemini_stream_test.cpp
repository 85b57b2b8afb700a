#include "llm/models/client/gemini_stream.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "support/chunk_json.h"

namespace libdrov::llm::models::client {
namespace {

using nlohmann::json;

// Each event's data fed in turn ("!" and a text: the events break off), then the end; every item
// as its sparse JSON or "ERR {text}".
std::vector<std::string> decode(const std::vector<std::string>& events, GeminiDecoderOptions options = {}) {
  GeminiStreamDecoder decoder(std::move(options));
  std::deque<StreamItem> out;
  for (const std::string& data : events) {
    if (data.starts_with("!")) {
      decoder.transport_failure(data.substr(1), out);
    } else {
      decoder.feed(data, out);
    }
  }
  decoder.finish(out);
  std::vector<std::string> items;
  for (StreamItem& item : out)
    items.push_back(item ? test::sparse_json(*item).dump() : "ERR " + item.error().message);
  return items;
}

std::string response(const json& parts, const json& extra = json::object()) {
  json r = {{"candidates", {{{"content", {{"role", "model"}, {"parts", parts}}}, {"index", 0}}}}};
  for (auto& [key, value] : extra.items()) {
    if (key == "finishReason") {
      r["candidates"][0][key] = value;
    } else {
      r[key] = value;
    }
  }
  return r.dump();
}

std::string fragment(int index, const std::string& name, const std::string& arguments) {
  return json{
      {"function", {{"arguments", arguments}, {"name", name}}}, {"index", index}, {"type", "function"}}
      .dump();
}

TEST(GeminiStreamDecoder, EachResponseBecomesAtMostOneChunk) {
  struct Case {
    std::string name;
    std::vector<std::string> events;
    std::vector<std::string> items;
  };
  const std::string usage_only =
      R"({"usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":10,"output_thinking_tokens":0,"output_tokens":0}})";
  const std::vector<Case> cases = {
      {"usage without candidates",
       {R"({"usageMetadata":{"promptTokenCount":10},"modelVersion":"m"})"},
       {usage_only}},
      {"an empty text part gives an empty content",
       {response({{{"text", ""}}})},
       {R"({"choices":[{"delta":{"content":""}}]})"}},
      {"a finish reason without parts",
       {response(json::array(), {{"finishReason", "STOP"}})},
       {R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"}},
      {"finish reasons map to the chat-completion names",
       {response({{{"text", "a"}}}, {{"finishReason", "MAX_TOKENS"}}),
        response({{{"text", "b"}}}, {{"finishReason", "SAFETY"}}),
        response({{{"text", "c"}}}, {{"finishReason", "RECITATION"}})},
       {R"({"choices":[{"delta":{"content":"a"},"finish_reason":"length"}]})",
        R"({"choices":[{"delta":{"content":"b"},"finish_reason":"content_filter"}]})",
        R"({"choices":[{"delta":{"content":"c"},"finish_reason":"stop"}]})"}},
      {"no usage, no finish reason, no text or call: nothing",
       {response({{{"inlineData", {{"mimeType", "image/png"}, {"data", ""}}}}}), R"({"candidates":[]})",
        "{}"},
       {}},
      {"texts and thoughts of one response are joined",
       {response({{{"text", "Think "}, {"thought", true}},
                  {{"text", "Hel"}},
                  {{"text", "hard"}, {"thought", true}},
                  {{"text", "lo"}}})},
       {R"({"choices":[{"delta":{"content":"Hello","reasoning_content":"Think hard"}}]})"}},
      {"every function call is a call of its own, numbered across responses",
       {response({{{"functionCall", {{"name", "core_ls"}, {"args", {{"path", "."}}}}}},
                  {{"functionCall", {{"name", "core_view"}, {"args", {{"file_path", "a"}}}}}}}),
        response({{{"functionCall", {{"name", "core_grep"}}}}}, {{"finishReason", "STOP"}})},
       {R"({"choices":[{"delta":{"tool_calls":[)" + fragment(0, "core_ls", R"({"path":"."})") + "," +
            fragment(1, "core_view", R"({"file_path":"a"})") + "]}}]}",
        R"({"choices":[{"delta":{"tool_calls":[)" + fragment(2, "core_grep", "{}") +
            R"(]},"finish_reason":"stop"}]})"}},
      {"usage with only the prompt count",
       {response({{{"text", "x"}}}, {{"usageMetadata", {{"promptTokenCount", 10}}}})},
       {R"({"choices":[{"delta":{"content":"x"}}],"usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":10,"output_thinking_tokens":0,"output_tokens":0}})"}},
      {"all counts",
       {response({{{"text", "x"}}}, {{"usageMetadata",
                                      {{"promptTokenCount", 10},
                                       {"candidatesTokenCount", 4},
                                       {"thoughtsTokenCount", 3},
                                       {"cachedContentTokenCount", 6},
                                       {"totalTokenCount", 17}}}})},
       {R"({"choices":[{"delta":{"content":"x"}}],"usage":{"cache_creation_input_tokens":0,"input_cached_tokens":6,"input_tokens":10,"output_thinking_tokens":3,"output_tokens":4}})"}},
      {"a block in the text becomes calls after the streamed ones, object arguments kept",
       {response({{{"functionCall", {{"name", "core_ls"}, {"args", json::object()}}}}}),
        response(
            {{{"text", "Sure.<agent_tool_calls_json>[{\"name\":\"core_view\",\"arguments\":{\"b\":1}}]"}}}),
        response({{{"text", "</agent_tool_calls_json>"}}})},
       {R"({"choices":[{"delta":{"tool_calls":[)" + fragment(0, "core_ls", "{}") + "]}}]}",
        R"({"choices":[{"delta":{"content":"Sure.<agent_tool_calls_json>[{\"name\":\"core_view\",\"arguments\":{\"b\":1}}]"}}]})",
        R"({"choices":[{"delta":{"content":"</agent_tool_calls_json>"}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"{\"b\":1}","name":"core_view"},"id":"call_core_view","index":1,"type":"function"}]}}]})"}},
      {"a block written in thoughts is no call",
       {response({{{"text", "<agent_tool_calls_json>[{\"name\":\"x\"}]</agent_tool_calls_json>"},
                   {"thought", true}}})},
       {R"({"choices":[{"delta":{"reasoning_content":"<agent_tool_calls_json>[{\"name\":\"x\"}]</agent_tool_calls_json>"}}]})"}},
      {"a failure after a block: the failure, the block's calls, and nothing read after",
       {response(
            {{{"text",
               "<agent_tool_calls_json>[{\"id\":\"c1\",\"name\":\"core_ls\"}]</agent_tool_calls_json>"}}}),
        "!error decoding response body: reset", response({{{"text", "late"}}})},
       {R"({"choices":[{"delta":{"content":"<agent_tool_calls_json>[{\"id\":\"c1\",\"name\":\"core_ls\"}]</agent_tool_calls_json>"}}]})",
        "ERR Gemini stream error: error decoding response body: reset",
        R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"{}","name":"core_ls"},"id":"c1","index":0,"type":"function"}]}}]})"}},
      {"an error the server sends in place of a response",
       {response({{{"text", "a"}}}),
        R"({"error":{"code":503,"message":"The model is overloaded.","status":"UNAVAILABLE"}})"},
       {R"({"choices":[{"delta":{"content":"a"}}]})",
        "ERR Gemini stream error: Gemini API error: The model is overloaded."}},
      {"a response of the wrong shape",
       {R"({"candidates":[{"content":{"parts":[{"text":5}]}}]})"},
       {"ERR Gemini stream error: invalid type: integer `5`, expected a string at line 1 column 45"}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.events), c.items) << c.name;
}

TEST(GeminiStreamDecoder, LogsEachResponseAndFailure) {
  std::vector<json> raw;
  std::vector<std::string> errors;
  GeminiDecoderOptions options;
  options.on_raw_response = [&](const json& r) { raw.push_back(r); };
  options.on_error = [&](std::string_view text) { errors.emplace_back(text); };
  options.max_text_bytes = 4;
  const auto items = decode(
      {response({{{"text", "abc"}}}), R"({"usageMetadata":{}})", response({{{"text", "de"}}})}, options);
  EXPECT_EQ(
      items,
      (std::vector<std::string>{
          R"({"choices":[{"delta":{"content":"abc"}}]})",
          R"({"usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":0,"output_thinking_tokens":0,"output_tokens":0}})",
          "ERR Gemini stream error: answer text exceeds 4 bytes"}));
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(raw[0]["candidates"][0]["content"]["parts"][0]["text"], "abc");
  EXPECT_EQ(errors, std::vector<std::string>{"Gemini stream error: answer text exceeds 4 bytes"});
}

}  // namespace
}  // namespace libdrov::llm::models::client
