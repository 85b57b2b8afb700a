/*
 * Checks the chat-completions request that is built from client settings, a stored history and
 * tool definitions. Golden files hold the whole body for four providers; further tests take the
 * top-level fields, the tool definitions, the conversion of messages and the cutting of long tool
 * output one by one. What depends on the provider enters through chat_request_options. Most
 * results are compared as written JSON text, so member order and number format count too.
 */
#include "llm/models/client/openai_request.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "base/record/read.h"
#include "base/record/writer.h"
#include "support/chat_fixtures.h"

namespace libdrov::llm::models::client {
namespace {

// A file that can't be opened gives an empty string, so a missing golden file shows up as a
// difference in the bodies. The content is returned as it stands, and a line end at the end of the
// file would count as part of it.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(DROVANE_FIXTURES_DIR) + "/llm/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A history that doesn't parse is reported here and replaced by an empty list, so the test that
// asked for it goes on.
std::vector<OpenAiMessage> history(const std::string& json) {
  auto read = parse_messages_json(json);
  EXPECT_TRUE(read) << read.error().message;
  return read.value_or(std::vector<OpenAiMessage>{});
}

using test::kToolDefinition;
using test::sample_turn;

TEST(ChatRequestBuilder, BodyMatchesTheGoldenFixturePerProvider) {
  // The values are positional: model, system prompt, temperature, top_p, frequency penalty,
  // presence penalty and the token limit.
  const ChatCompletionsSettings settings{"gpt-test", "You are helpful.", 0.7, 0.9, 0, 0, 8192};
  for (const std::string provider : {"openai", "openai_compatible", "openrouter", "deepseek"}) {
    // Settings, history and tools are the same in each round, so whatever differs between the four
    // bodies comes from the provider's options.
    auto request = build_chat_request(settings, sample_turn(), std::vector<nlohmann::json>{kToolDefinition},
                                      true, chat_request_options(provider));
    ASSERT_TRUE(request) << provider << ": " << request.error().chain();
    EXPECT_EQ(request_body(*request), fixture("request_" + provider + ".json")) << provider;
  }
}

TEST(ChatRequestBuilder, TopLevelFields) {
  // A token limit of 5000000000 doesn't fit in 32 bits and is sent as 4294967295, not as the
  // 705032704 that a plain cast would leave. The empty tool list is left out of the body, and the
  // missing system prompt adds no message.
  ChatCompletionsSettings settings{"m", std::nullopt, 0.25, 1, 0.5, -0.5, 5'000'000'000};
  auto chat = build_chat_request(settings, {}, std::vector<nlohmann::json>{}, false);
  ASSERT_TRUE(chat);
  EXPECT_EQ(request_body(*chat),
            R"({"messages":[],"model":"m","frequency_penalty":0.5,"max_tokens":4294967295,)"
            R"("presence_penalty":-0.5,"stream":false,"temperature":0.25,"top_p":1.0})");

  // An empty prompt is not the same as none: it still gives a system message, with empty content.
  settings.system_prompt = "";
  auto empty_prompt = build_chat_request(settings, {}, std::nullopt, true);
  ASSERT_TRUE(empty_prompt);
  EXPECT_EQ(base::json::write(base::record::write_value(empty_prompt->messages)),
            R"([{"role":"system","content":""}])");
}

TEST(ChatRequestBuilder, ToolDefinitionsThatDoNotConvertFail) {
  struct Case {
    std::string name;
    nlohmann::json definition;
    std::string cause;
  };
  // The positions refer to the definition written as compact JSON with its keys sorted, which is
  // why function comes before type. In {"function":{"name":"x"},"type":"web"} column 37 is the
  // closing quote of "web"; in {"type":"function"} column 19 is the closing brace. A change in how
  // definitions are written moves these numbers.
  const std::vector<Case> cases = {
      {"no function", {{"type", "function"}}, "missing field `function` at line 1 column 19"},
      {"other type",
       {{"type", "web"}, {"function", {{"name", "x"}}}},
       "unknown variant `web`, expected `function` at line 1 column 37"},
      {"name missing",
       {{"type", "function"}, {"function", {{"description", "d"}}}},
       "missing field `name` at line 1 column 31"},
      {"strict not boolean",
       {{"type", "function"}, {"function", {{"name", "x"}, {"strict", 1}}}},
       "invalid type: integer `1`, expected a boolean at line 1 column 34"},
  };
  for (const Case& c : cases) {
    // The sound definition in front shows that one bad entry fails the whole request and is not
    // passed over.
    auto r = build_chat_request({}, {}, std::vector<nlohmann::json>{kToolDefinition, c.definition}, true);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, "Failed to convert tool definition to the chat-completions tool form")
        << c.name;
    ASSERT_TRUE(r.error().cause) << c.name;
    EXPECT_EQ(r.error().cause->message, c.cause) << c.name;
  }
}

// Definitions of the common shape are converted member by member, the rest by reading their text:
// both ways must give the body that reading the text always gave.
TEST(ChatRequestBuilder, ToolDefinitionsGiveTheBodyTheirTextGives) {
  std::ifstream in(std::string(DROVANE_FIXTURES_DIR) + "/tools/builtin_definitions.json");
  std::stringstream text;
  text << in.rdbuf();
  std::vector<nlohmann::json> definitions =
      nlohmann::json::parse(text.str()).get<std::vector<nlohmann::json>>();
  // Guards against a fixture that has lost its entries, with which the loop below would check
  // little more than the definitions added here.
  ASSERT_GT(definitions.size(), 10u);
  const auto function = [](nlohmann::json members) {
    return nlohmann::json{{"type", "function"}, {"function", std::move(members)}};
  };
  definitions.push_back(function({{"name", "bare"}}));
  definitions.push_back(
      function({{"name", "strict"}, {"strict", true}, {"parameters", {{"type", "object"}}}}));
  definitions.push_back(
      function({{"name", "null parts"}, {"description", nullptr}, {"parameters", nullptr}}));
  definitions.push_back(function({{"name", "extra"}, {"extra", 1}}));
  // These strings are broken UTF-8, on which nlohmann's own dump throws by default. Both ways must
  // come to the same body for them.
  definitions.push_back(
      function({{"name", "bad \xff utf8"}, {"description", "\xc3"}, {"parameters", {{"k", "\xe2\x82"}}}}));
  // JSON text has no binary type, so the conversion by members has to end at the same form that
  // writing and reading back gives.
  definitions.push_back(
      function({{"name", "bytes"}, {"parameters", {{"b", nlohmann::json::binary({1, 2})}}}}));
  definitions.push_back(
      function({{"name", "numbers"}, {"parameters", {{"f", 0.1}, {"big", 1e300}, {"n", -3}}}}));
  nlohmann::json outer_extra = function({{"name", "outer extra"}});
  outer_extra["x"] = true;
  definitions.push_back(outer_extra);

  for (const nlohmann::json& definition : definitions) {
    auto built = build_chat_request({}, {}, std::vector<nlohmann::json>{definition}, true);
    ASSERT_TRUE(built) << definition.dump();
    auto by_text = base::record::read_json<ChatTool>(base::json::write(definition));
    ASSERT_TRUE(by_text) << by_text.error().message;
    // Starts from the built request and exchanges the tools alone, so a difference between the
    // bodies can come from nothing but the tool.
    ChatCompletionsRequest expected = *built;
    expected.tools = std::vector<ChatTool>{*by_text};
    EXPECT_EQ(request_body(*built), request_body(expected)) << base::json::write(definition);
  }
}

TEST(ChatRequestBuilder, ConvertsEachStoredMessage) {
  struct Case {
    std::string name;
    // Selects the options, so one stored text can give different messages. A ToolResult text
    // without a call id becomes a tool message with the id unknown for openai, and user text for
    // alibaba_cloud_coding_plan.
    std::string provider;
    std::optional<std::string> prompt;
    std::string history;   // the stored list, JSON
    // Missing arguments are written as null for a stored call and as {} for one found in an
    // embedded block. Arguments are sent as a string of JSON text, so the stored string abc gets
    // quotes of its own.
    std::string expected;  // the request's messages, JSON
  };
  const std::string big_plain(40'000, 'x');
  // A tool message without an id, or with the id unknown, is sent as user text, while an empty id
  // is kept. The status line counts bytes, so boom gives stderr=4B, and the result without success
  // reads as fail. Two blank ids for core_ls become call_core_ls and call_core_ls_1 to stay
  // distinct. For openrouter adjacent messages of one role are merged, and the empty text between
  // a and b adds nothing; tool messages stay apart because each answers its own call.
  const std::vector<Case> cases = {
      {"prompt before a history without system message", "openai", "P", R"([{"role":"user","content":"hi"}])",
       R"([{"role":"system","content":"P"},{"role":"user","content":"hi"}])"},
      {"prompt joins the first system message only", "openai", "P",
       R"([{"role":"user","content":"u"},{"role":"system","content":""},{"role":"system","content":"s2"}])",
       R"([{"role":"user","content":"u"},{"role":"system","content":"P\n\n"},{"role":"system","content":"s2"}])"},
      {"tool message without id or with unknown id",
       "openai",
       {},
       R"([{"role":"tool","content":"{\"a\":1}"},{"role":"tool","content":"raw","tool_call_id":"unknown"}])",
       R"([{"role":"user","content":"Tool output: {\"a\":1}"},{"role":"user","content":"Tool output: raw"}])"},
      {"tool message with empty id, number and plain content",
       "openai",
       {},
       R"([{"role":"tool","content":"42","tool_call_id":""},{"role":"tool","content":"plain","tool_call_id":"c"}])",
       R"([{"role":"tool","content":"unknown fail","tool_call_id":""},{"role":"tool","content":"plain","tool_call_id":"c"}])"},
      {"failed result shows stderr; both streams show stdout only",
       "openai",
       {},
       R"([{"role":"tool","tool_call_id":"a","content":"{\"tool_name\":\"core_bash\",\"stdout\":\"\",\"stderr\":\"boom\"}"},)"
       R"({"role":"tool","tool_call_id":"b","content":"{\"tool_name\":\"core_bash\",\"success\":true,\"stdout\":\"o\",\"stderr\":\"e\",\"response_summary\":\" Ran \"}"}])",
       R"([{"role":"tool","content":"core_bash fail (stdout=0B stderr=4B)\n\nstderr:\nboom","tool_call_id":"a"},)"
       R"({"role":"tool","content":"core_bash ok (stdout=1B stderr=1B)\nRan\n\nstdout:\no","tool_call_id":"b"}])"},
      {"stored calls: blank ids derived apart, string arguments as JSON text",
       "openai",
       {},
       R"([{"role":"assistant","content":"","tool_calls":[{"id":"   ","name":"core_ls","arguments":"abc"},)"
       R"({"id":"","name":"core_ls","arguments":{"b":2,"a":1}}]}])",
       R"([{"role":"assistant","content":"","tool_calls":[{"id":"call_core_ls","type":"function","function":{"name":"core_ls","arguments":"\"abc\""}},)"
       R"({"id":"call_core_ls_1","type":"function","function":{"name":"core_ls","arguments":"{\"a\":1,\"b\":2}"}}]}])"},
      {"empty call list sends no calls; reasoning dropped",
       "openai",
       {},
       R"([{"role":"assistant","content":"a","reasoning_content":"r","tool_calls":[]}])",
       R"([{"role":"assistant","content":"a"}])"},
      {"embedded block becomes calls",
       "openai",
       {},
       R"([{"role":"assistant","content":"Looking.\n<agent_tool_calls_json>[{\"name\":\"core_ls\"},{\"id\":\"c9\",\"name\":\"core_view\",\"arguments\":{\"file_path\":\"a\"}},\"x\"]</agent_tool_calls_json>"}])",
       R"([{"role":"assistant","content":"Looking.","tool_calls":[{"id":"call_core_ls","type":"function","function":{"name":"core_ls","arguments":"{}"}},)"
       R"({"id":"c9","type":"function","function":{"name":"core_view","arguments":"{\"file_path\":\"a\"}"}},)"
       R"({"id":"call_unknown","type":"function","function":{"name":"unknown","arguments":"{}"}}]}])"},
      {"embedded empty block stays text",
       "openai",
       {},
       R"([{"role":"assistant","content":"x <agent_tool_calls_json>[]</agent_tool_calls_json>"}])",
       R"([{"role":"assistant","content":"x <agent_tool_calls_json>[]</agent_tool_calls_json>"}])"},
      {"result JSON form with id",
       "openai",
       {},
       R"([{"role":"user","content":"ToolResultJSON:{\"tool_use_id\":\"t1\",\"result\":{\"stdout\":\"hi\"}}"},)"
       R"({"role":"user","content":"ToolResultJSON:{\"tool_use_id\":\"t2\",\"result\":\"s\"}"},)"
       R"({"role":"user","content":"ToolResultJSON:{\"tool_use_id\":\"t3\"}"}])",
       R"([{"role":"tool","content":"hi","tool_call_id":"t1"},{"role":"tool","content":"\"s\"","tool_call_id":"t2"},)"
       R"({"role":"tool","content":"null","tool_call_id":"t3"}])"},
      {"result JSON form without id stays user",
       "openai",
       {},
       R"([{"role":"user","content":"ToolResultJSON:{\"result\":{\"stdout\":\"hi\"}}"}])",
       R"([{"role":"user","content":"ToolResultJSON:{\"result\":{\"stdout\":\"hi\"}}"}])"},
      {"result text form",
       "openai",
       {},
       R"([{"role":"user","content":"ToolResult:\n{\"stdout\":\"hi\"}"},)"
       R"({"role":"user","content":"ToolResult:\n{\"tool_call_id\":\"c\",\"stdout\":\"\",\"stderr\":\"e\"}"},)"
       R"({"role":"user","content":"ToolResult:\n 5"},{"role":"user","content":"ToolResult:\nnot json"}])",
       R"([{"role":"tool","content":"hi","tool_call_id":"unknown"},{"role":"tool","content":"","tool_call_id":"c"},)"
       R"({"role":"tool","content":" 5","tool_call_id":"unknown"},{"role":"user","content":"ToolResult:\nnot json"}])"},
      {"merge: texts and assistant calls; tool messages stay apart",
       "openrouter",
       {},
       R"([{"role":"user","content":"a"},{"role":"user","content":""},{"role":"user","content":"b"},)"
       R"({"role":"assistant","content":"","tool_calls":[{"id":"c1","name":"x"}]},)"
       R"({"role":"assistant","content":"more","tool_calls":[{"id":"c2","name":"y"}]},)"
       R"({"role":"tool","content":"r1","tool_call_id":"c1"},{"role":"tool","content":"r2","tool_call_id":"c2"}])",
       R"([{"role":"user","content":"a\n\nb"},{"role":"assistant","content":"more","tool_calls":[)"
       R"({"id":"c1","type":"function","function":{"name":"x","arguments":"null"}},)"
       R"({"id":"c2","type":"function","function":{"name":"y","arguments":"null"}}]},)"
       R"({"role":"tool","content":"r1","tool_call_id":"c1"},{"role":"tool","content":"r2","tool_call_id":"c2"}])"},
      {"deepseek: blank assistant content",
       "deepseek",
       {},
       R"([{"role":"assistant","content":""}])",
       R"([{"role":"assistant","content":" "}])"},
      {"coding plan: unknown result text id and orphan tool messages",
       "alibaba_cloud_coding_plan",
       {},
       R"([{"role":"user","content":"ToolResult:\n{\"stdout\":\"hi\"}"},{"role":"tool","content":"x","tool_call_id":"c1"},)"
       R"({"role":"assistant","content":"","tool_calls":[{"id":"c1","name":"n"}]},)"
       R"({"role":"tool","content":"a","tool_call_id":"c1"},{"role":"tool","content":"b","tool_call_id":"c1"}])",
       R"([{"role":"user","content":"Tool output: hi"},{"role":"assistant","content":"","tool_calls":[)"
       R"({"id":"c1","type":"function","function":{"name":"n","arguments":"null"}}]},{"role":"tool","content":"a","tool_call_id":"c1"}])"},
  };
  for (const Case& c : cases) {
    ChatCompletionsSettings settings;
    settings.system_prompt = c.prompt;
    // In the coding plan case a tool message counts only after the call with its id, and once: x
    // comes before c1 is called and b is a second answer to c1, so both are dropped.
    auto r = build_chat_request(settings, history(c.history), std::nullopt, true,
                                chat_request_options(c.provider));
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(base::json::write(base::record::write_value(r->messages)), c.expected) << c.name;
  }
}

TEST(ChatRequestBuilder, ReasonerTakesToolCallsAsText) {
  const auto h = history(
      R"([{"role":"assistant","content":"Look","tool_calls":[{"id":"c","name":"core_view","arguments":{"file_path":"a"}}]},)"
      R"({"role":"tool","content":"plain","tool_call_id":"c"},)"
      R"({"role":"assistant","content":"<agent_tool_calls_json>[]</agent_tool_calls_json>"}])");
  // With the second argument true, the call is written out as a line of the content and tool_calls
  // is absent, but its result stays a tool message with the id c. The empty embedded block is
  // removed here, unlike in the openai case above, and the blank content left over is sent as a
  // single space.
  auto r = build_chat_request({}, h, std::nullopt, true, chat_request_options("deepseek", true));
  ASSERT_TRUE(r);
  // The first raw string needs the delimiter x, because its text holds a closing parenthesis
  // followed by a quote, which would end a plain one.
  EXPECT_EQ(base::json::write(base::record::write_value(r->messages)),
            R"x([{"role":"assistant","content":"Look\n\nTool Call: core_view ({\"file_path\":\"a\"})"},)x"
            R"({"role":"tool","content":"plain","tool_call_id":"c"},{"role":"assistant","content":" "}])");
}

TEST(ChatRequestBuilder, LongToolOutputIsCutAtACharacterBoundary) {
  struct Case {
    std::string name;
    std::string content;
    std::string expected;
  };
  const std::string marker = "\u2026(truncated)";
  // The limit is 32000 bytes of content, and the marker comes on top of it. In the third case the
  // euro sign fills bytes 32000 to 32002, counted from one, so a cut after 32000 would split it;
  // the cut goes back to 31999 and the sign is dropped whole.
  const std::vector<Case> cases = {
      {"exactly the limit", std::string(32'000, 'a'), std::string(32'000, 'a')},
      {"one byte over", std::string(32'001, 'a'), std::string(32'000, 'a') + marker},
      {"three-byte character across the limit", std::string(31'999, 'a') + "\u20ac" + "b",
       std::string(31'999, 'a') + marker},
  };
  for (const Case& c : cases) {
    std::vector<OpenAiMessage> h{{OpenAiRole::Tool, c.content, {}, {}, "id"}};
    auto r = build_chat_request({}, std::move(h), std::nullopt, true);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->messages.at(0).content, c.expected) << c.name;
  }
  // The "Tool output" text is never cut.
  std::vector<OpenAiMessage> h{{OpenAiRole::Tool, std::string(100'000, 'z'), {}, {}, {}}};
  // The prefix "Tool output: " has 13 bytes, and all 100000 of the content follow it.
  EXPECT_EQ(build_chat_request({}, std::move(h), std::nullopt, true)->messages.at(0).content.size(),
            100'013u);
}

}  // namespace
}  // namespace libdrov::llm::models::client
