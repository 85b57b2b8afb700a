#include "llm/models/client/ollama_answer.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "support/chunk_json.h"
#include "support/split_feed.h"

namespace libdrov::llm::models::client {
namespace {

using nlohmann::json;

// The decoder as split_feed drives it: each item as its sparse JSON or "ERR {text}".
class Lines {
 public:
  explicit Lines(OllamaDecoderOptions options = {}) : decoder_(std::move(options)) {}
  base::Result<void> feed(std::string_view bytes, std::vector<std::string>& out) {
    decoder_.feed(bytes, ready_);
    take(out);
    return {};
  }
  base::Result<void> finish(std::vector<std::string>& out) {
    decoder_.finish(ready_);
    take(out);
    return {};
  }

 private:
  void take(std::vector<std::string>& out) {
    for (StreamItem& item : ready_) {
      out.push_back(item ? base::json::write(test::sparse_json(*item)) : "ERR " + item.error().message);
    }
    ready_.clear();
  }
  OllamaStreamDecoder decoder_;
  std::deque<StreamItem> ready_;
};

const std::string kStop = R"({"choices":[{"delta":{"content":""},"finish_reason":"stop"}]})";

std::string content(const std::string& text) {
  return R"({"choices":[{"delta":{"content":)" + json(text).dump() + "}}]}";
}

std::string usage(int input, int output) {
  return R"({"usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":)" +
         std::to_string(input) + R"(,"output_thinking_tokens":0,"output_tokens":)" + std::to_string(output) +
         "}}";
}

std::string calls(const json& fragments) {
  json chunk = {{"choices", {{{"delta", {{"tool_calls", fragments}}}}}}};
  return chunk.dump();
}

json call(int index, const std::string& id, const std::string& name, const std::string& arguments) {
  return {{"function", {{"arguments", arguments}, {"name", name}}},
          {"id", id},
          {"index", index},
          {"type", "function"}};
}

std::string message_line(const json& message, const json& extra = json::object()) {
  json line = {{"model", "m"}, {"message", message}, {"done", false}};
  line.update(extra);
  return line.dump() + "\n";
}

TEST(OllamaStreamDecoder, EverySplitOfTheBodyGivesTheSameItems) {
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> items;
    std::optional<std::string> failure = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"empty body", "", {kStop}},
      {"text in pieces, CR LF, blank lines, a last line without its line feed",
       message_line({{"role", "assistant"}, {"content", "H\xC3\xA9"}}) + "\r\n  \n" +
           R"({"message":{"content":"llo \u00e9\u4e16"},"done":false})"
           "\r\n" +
           R"({"done":true,"done_reason":"stop","prompt_eval_count":12,"eval_count":5,"message":{"content":"not read"}})",
       {content("H\xC3\xA9"), content("llo \xC3\xA9\xE4\xB8\x96"), usage(12, 5), kStop}},
      {"the same figures twice count once, new figures again",
       R"({"prompt_eval_count":3,"eval_count":1})"
       "\n"
       R"({"prompt_eval_count":3,"eval_count":1})"
       "\n"
       R"({"prompt_eval_count":0})"
       "\n"
       R"({"eval_count":9})"
       "\n"
       R"({"prompt_eval_count":-1,"eval_count":2})"
       "\n",
       {usage(3, 1), usage(0, 0), kStop}},
      {"calls on two lines are numbered by one counter; a skipped element keeps its number",
       message_line({{"content", "Look."},
                     {"tool_calls",
                      {{{"function", {{"name", "core_ls"}, {"arguments", {{"z", 1}, {"a", "b"}}}}}},
                       {{"function", {{"name", "core_view"}, {"arguments", "{\"file_path\":\"a\"}"}}}}}}}) +
           message_line({{"tool_calls", {{{"id", "x"}}, {{"function", {{"name", 7}}}}, 5}}}),
       {calls(json::array({call(0, "call_0", "core_ls", R"({"a":"b","z":1})"),
                           call(1, "call_1", "core_view", R"({"file_path":"a"})")})),
        content("Look."), calls(json::array({call(3, "call_3", "unknown", "{}")})), kStop}},
      {"\"done\" that is not true leaves the message to be read",
       R"({"done":"yes","message":{"content":"a"}})"
       "\n"
       R"({"done":1,"message":{"content":"b"}})"
       "\n"
       R"({"done":false,"message":{"content":"c"}})"
       "\n"
       R"({"done":true,"message":{"content":"d"}})"
       "\n",
       {content("a"), content("b"), content("c"), kStop}},
      {"a length stop is kept as the finish reason",
       message_line({{"content", "cut"}}) + R"({"done":true,"done_reason":"length"})"
                                            "\n",
       {content("cut"), R"({"choices":[{"delta":{"content":""},"finish_reason":"length"}]})"}},
      {"lines that are not JSON objects, and a message that is not an object, give nothing",
       "not json\n[1,2]\n\"text\"\n"
       R"({"message":"plain"})"
       "\n"
       R"({"message":{"content":5}})"
       "\n",
       {kStop}},
      {"invalid UTF-8 becomes U+FFFD",
       std::string("{\"message\":{\"content\":\"a\xFF") + "b\"}}\n",
       {content("a\xEF\xBF\xBD"
                "b"),
        kStop}},
      {"an error line ends the stream with its text",
       message_line({{"content", "a"}}) +
           R"({"error":"model 'x' not found"})"
           "\n" +
           message_line({{"content", "b"}}),
       {content("a"), "ERR Ollama stream error: model 'x' not found"}},
      {"a block in the answer text becomes calls after the streamed ones",
       message_line(
           {{"tool_calls", {{{"function", {{"name", "core_ls"}, {"arguments", json::object()}}}}}}}) +
           message_line(
               {{"content",
                 "Sure.<agent_tool_calls_json>[{\"name\":\"core_view\",\"arguments\":{\"b\":1}},"}}) +
           message_line(
               {{"content",
                 "{\"id\":\"c9\",\"name\":\"core_grep\",\"arguments\":\"x\"}]</agent_tool_calls_json>"}}),
       {calls(json::array({call(0, "call_0", "core_ls", "{}")})),
        content("Sure.<agent_tool_calls_json>[{\"name\":\"core_view\",\"arguments\":{\"b\":1}},"),
        content("{\"id\":\"c9\",\"name\":\"core_grep\",\"arguments\":\"x\"}]</agent_tool_calls_json>"),
        calls(json::array(
            {call(1, "call_core_view", "core_view", R"({"b":1})"), call(2, "c9", "core_grep", "x")})),
        kStop}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> items = c.items;
    testing::expect_every_split(Lines(), c.name, c.body, testing::Decoded<std::string>{items, c.failure});
  }
}

TEST(OllamaStreamDecoder, BoundsEndTheStreamWithOneFailure) {
  OllamaDecoderOptions small;
  small.max_line_bytes = 64;
  small.max_text_bytes = 8;
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> items;
  };
  const std::vector<Case> cases = {
      {"a line over its bound",
       message_line({{"content", "ok"}}) + std::string(100, 'x') + "\n",
       {content("ok"), "ERR Ollama stream error: line longer than 64 bytes"}},
      {"answer text over its bound",
       message_line({{"content", "12345"}}) + message_line({{"content", "6789"}}),
       {content("12345"), "ERR Ollama stream error: answer text exceeds 8 bytes"}},
  };
  for (const auto& c : cases) {
    testing::expect_every_split(Lines(small), c.name, c.body,
                                testing::Decoded<std::string>{c.items, std::nullopt});
  }
}

TEST(OllamaStreamDecoder, AReadFailureEndsTheStreamWithoutTheFinalChunk) {
  std::vector<json> raw;
  OllamaDecoderOptions options;
  options.on_raw_line = [&](const json& line) { raw.push_back(line); };
  OllamaStreamDecoder decoder(options);
  std::deque<StreamItem> out;
  decoder.feed(message_line({{"content", "a"}}) + "[1]\nbroken\n" + message_line({{"content", "b"}}), out);
  decoder.read_failure(base::Error("error decoding response body: connection reset"), out);
  decoder.finish(out);
  decoder.feed(message_line({{"content", "c"}}), out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]->choices.at(0).delta.content, "a");
  EXPECT_EQ(out[1]->choices.at(0).delta.content, "b");
  ASSERT_FALSE(out[2]);
  EXPECT_EQ(out[2].error().message, "error decoding response body: connection reset");
  EXPECT_TRUE(decoder.finished());
  // Every line that reads as JSON reaches the log, also one that is not an object.
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(raw[1], json::array({1}));
}

TEST(ConvertOllamaAnswer, GivesTheChatShape) {
  struct Case {
    std::string name;
    std::string answer;
    std::string expected;
  };
  const std::string zero_usage =
      R"("usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":0,"output_thinking_tokens":0,"output_tokens":0})";
  const std::vector<Case> cases = {
      {"no message", R"({"done":true})",
       R"({"choices":[{"finish_reason":"stop","message":{"content":"","role":"assistant"}}],)" + zero_usage +
           "}"},
      {"an empty call list",
       R"({"message":{"content":"hi","tool_calls":[]},"prompt_eval_count":4,"eval_count":2})",
       R"({"choices":[{"finish_reason":"stop","message":{"content":"hi","role":"assistant"}}],"usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":4,"output_thinking_tokens":0,"output_tokens":2}})"},
      {"calls numbered by position, every element an entry",
       R"({"message":{"content":"x","thinking":"t","tool_calls":[{"function":{"name":"core_ls","arguments":{"b":1,"a":2}}},)"
       R"({"id":"q"},{"function":{"name":"core_view","arguments":"raw"}},{"function":{"arguments":null}},{"function":"f"}]}})",
       R"({"choices":[{"finish_reason":"tool_calls","message":{"content":"x","role":"assistant","tool_calls":[)"
       R"({"function":{"arguments":"{\"a\":2,\"b\":1}","name":"core_ls"},"id":"call_0","index":0,"type":"function"},)"
       R"({"function":{"arguments":"{}","name":"unknown"},"id":"call_1","index":1,"type":"function"},)"
       R"({"function":{"arguments":"raw","name":"core_view"},"id":"call_2","index":2,"type":"function"},)"
       R"({"function":{"arguments":"null","name":"unknown"},"id":"call_3","index":3,"type":"function"},)"
       R"({"function":{"arguments":"{}","name":"unknown"},"id":"call_4","index":4,"type":"function"}]}}],)" +
           zero_usage + "}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert_ollama_answer(json::parse(c.answer)), json::parse(c.expected)) << c.name;
  }
}

}  // namespace
}  // namespace libdrov::llm::models::client
