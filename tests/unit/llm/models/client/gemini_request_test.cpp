#include "llm/models/client/gemini_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/write.h"
#include "base/record/writer.h"
#include "llm/models/client/gemini_client.h"
#include "support/chat_fixtures.h"

namespace libdrov::llm::models::client {
namespace {

using nlohmann::json;
using R = OpenAiRole;

GeminiClientSettings settings(std::string base_url, std::string model = "gemini-test",
                              std::string key = "k") {
  GeminiClientSettings s;
  s.api_key = std::move(key);
  s.model = std::move(model);
  s.base_url = std::move(base_url);
  return s;
}

TEST(CreateGeminiClient, VersionsThePublicHostAndClosesTheBaseUrl) {
  struct Case {
    std::string base;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", "https://generativelanguage.googleapis.com/v1beta/"},
      {"  \t", "https://generativelanguage.googleapis.com/v1beta/"},
      {"https://generativelanguage.googleapis.com", "https://generativelanguage.googleapis.com/v1beta/"},
      {"https://generativelanguage.googleapis.com/", "https://generativelanguage.googleapis.com/v1beta/"},
      {"https://generativelanguage.googleapis.com/v1", "https://generativelanguage.googleapis.com/v1/"},
      {" https://generativelanguage.googleapis.com/v1beta ",
       "https://generativelanguage.googleapis.com/v1beta/"},
      {"https://generativelanguage.googleapis.com/v1beta/",
       "https://generativelanguage.googleapis.com/v1beta/"},
      {"https://generativelanguage.googleapis.com?key=x",
       "https://generativelanguage.googleapis.com/v1beta/?key=x"},
      {"https://generativelanguage.googleapis.com/?key=x",
       "https://generativelanguage.googleapis.com/v1beta/?key=x"},
      {"https://generativelanguage.googleapis.com?next=/v1",
       "https://generativelanguage.googleapis.com/v1beta/?next=/v1"},
      {"https://generativelanguage.googleapis.com/v1?key=x",
       "https://generativelanguage.googleapis.com/v1/?key=x"},
      {"https://generativelanguage.googleapis.com//", "https://generativelanguage.googleapis.com/v1beta/"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"https://proxy.example/gemini/", "https://proxy.example/gemini/"},
  };
  for (const auto& c : cases) {
    auto client = create_gemini_client(settings(c.base));
    ASSERT_TRUE(client) << c.base << ": " << client.error().chain();
    EXPECT_EQ(client->base_url(), c.expected) << c.base;
  }
  EXPECT_EQ(create_gemini_client(settings("", "gemini-2.5-pro"))->model_path(), "models/gemini-2.5-pro");
  EXPECT_EQ(create_gemini_client(settings("", "models/gemini-2.5-pro"))->model_path(),
            "models/gemini-2.5-pro");
  EXPECT_EQ(create_gemini_client(settings("", "tunedModels/x"))->model_path(), "models/tunedModels/x");

  auto bad_url = create_gemini_client(settings("not a url"));
  ASSERT_FALSE(bad_url);
  EXPECT_EQ(bad_url.error().message, "Failed to parse base_url not a url/");
  // The failure text reaches logs and the user: credentials before the host stay hidden.
  auto bad_port = create_gemini_client(settings("https://alice:s3cret@proxy.example:port/gemini"));
  ASSERT_FALSE(bad_port);
  EXPECT_EQ(bad_port.error().message, "Failed to parse base_url https://***@proxy.example:port/gemini/");
  for (const std::string& key : {std::string("k\ney"), std::string("k\x7F"), std::string("k\0", 2)}) {
    auto bad_key = create_gemini_client(settings("", "m", key));
    ASSERT_FALSE(bad_key);
    EXPECT_EQ(bad_key.error().message, "Failed to build Gemini client");
  }
  EXPECT_TRUE(create_gemini_client(settings("", "m", "k\tey")));
}

std::string contents_json(std::vector<OpenAiMessage> history,
                          std::optional<std::string> prompt = std::nullopt) {
  GeminiContents c = build_generate_request(std::move(history), prompt);
  return json{{"system", c.system_instruction ? json(*c.system_instruction) : json()},
              {"contents", base::record::write_sorted(c.contents)}}
      .dump();
}

TEST(BuildGenerateRequest, TurnsTheHistoryIntoContents) {
  const std::string block =
      "Sure.<agent_tool_calls_json>[{\"name\":\"core_ls\",\"arguments\":{\"path\":\".\"}},"
      "{\"name\":\"core_view\",\"arguments\":\"{\\\"file_path\\\":1}\"},{\"arguments\":\"no\"}]"
      "</agent_tool_calls_json>";
  struct Case {
    std::string name;
    std::vector<OpenAiMessage> history;
    std::optional<std::string> prompt;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the prompt and every system message make one system text",
       {{R::System, "A", {}, {}, {}}, {R::User, "", {}, {}, {}}, {R::System, "B", {}, {}, {}}},
       "P",
       R"({"contents":[{"parts":[{"text":""}],"role":"user"}],"system":"P\nA\nB"})"},
      {"reasoning, the remaining text and the calls of a block, in that order",
       {{R::Assistant, block, "why", {}, {}}},
       std::nullopt,
       R"({"contents":[{"parts":[{"text":"why","thought":true},{"text":"Sure."},)"
       R"({"functionCall":{"args":{"path":"."},"name":"core_ls"}},{"functionCall":{"args":{"file_path":1},"name":"core_view"}},)"
       R"({"functionCall":{"args":{},"name":"unknown"}}],"role":"model"}],"system":null})"},
      {"stored calls: objects as they are, texts read as objects, anything else under _raw",
       {{R::Assistant,
         "",
         "",
         std::vector<OpenAiToolCall>{{"a", "core_ls", {{"path", "."}}},
                                     {"b", "core_view", json("{\"file_path\":\"x\"}")},
                                     {"c", "core_grep", json("not json")},
                                     {"d", "core_glob", json(5)}},
         {}}},
       std::nullopt,
       R"({"contents":[{"parts":[{"text":"","thought":true},{"functionCall":{"args":{"path":"."},"name":"core_ls"}},)"
       R"({"functionCall":{"args":{"file_path":"x"},"name":"core_view"}},{"functionCall":{"args":{"_raw":"not json"},"name":"core_grep"}},)"
       R"({"functionCall":{"args":{"_raw":5},"name":"core_glob"}}],"role":"model"}],"system":null})"},
      {"the results of one turn share a content; the older textual forms are read too",
       {{R::Assistant, "", {}, std::vector<OpenAiToolCall>{{"a", "core_ls", json::object()}}, {}},
        {R::Tool, base::json::write(test::tool_result("core_ls", ".", " Listed 2 ", "")), {}, {}, "a"},
        {R::Tool,
         "ToolResultJSON:{\"tool_use_id\":\"core_view\",\"result\":{\"stdout\":\"x\"}}",
         {},
         {},
         "b"},
        {R::Tool, "ToolResult:\n{\"tool_call_id\":\"t9\",\"stdout\":\"y\"}", {}, {}, "c"},
        {R::Tool, "ToolResult:\n[1]", {}, {}, "d"},
        {R::Tool, "plain words", {}, {}, "e"},
        {R::Tool, "7", {}, {}, "f"},
        {R::User, "next", {}, {}, {}},
        {R::Tool, "late", {}, {}, "g"}},
       std::nullopt,
       R"({"contents":[{"parts":[{"functionCall":{"args":{},"name":"core_ls"}}],"role":"model"},{"parts":[)"
       R"({"functionResponse":{"name":"core_ls","response":{"key_path":".","output":"core_ls . ok\nListed 2","success":true}}},)"
       R"({"functionResponse":{"name":"core_view","response":{"stdout":"x"}}},)"
       R"({"functionResponse":{"name":"t9","response":{"stdout":"y","tool_call_id":"t9"}}},)"
       R"({"functionResponse":{"name":"unknown","response":[1]}},)"
       R"({"functionResponse":{"name":"unknown","response":{"output":"plain words"}}},)"
       R"({"functionResponse":{"name":"unknown","response":{"key_path":"","output":"unknown fail","success":false}}}],"role":"user"},)"
       R"({"parts":[{"text":"next"}],"role":"user"},{"parts":[{"functionResponse":{"name":"unknown","response":{"output":"late"}}}],"role":"user"}],"system":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(contents_json(c.history, c.prompt), c.expected) << c.name;
}

TEST(BuildGenerateRequest, LongToolOutputIsCut) {
  const std::string out(40000, 'x');
  GeminiContents c = build_generate_request(
      {{R::Tool, base::json::write(test::tool_result("core_bash", "", "", out)), {}, {}, "a"}}, std::nullopt);
  const std::string output = c.contents.at(0).parts.at(0).function_response->response["output"];
  EXPECT_TRUE(output.ends_with("\xE2\x80\xA6(truncated)"));
  EXPECT_LE(output.size(), 32000u + std::string("\xE2\x80\xA6(truncated)").size());
}

TEST(ConvertTools, DeclaresEachFunctionWithCleanedParameters) {
  const json nested = {{"$schema", "http://json-schema.org/draft-07/schema#"},
                       {"type", "object"},
                       {"additionalProperties", false},
                       {"properties",
                        {{"filter", {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}}},
                         {"additionalProperties", {{"type", "string"}}}}},
                       {"anyOf", {{{"additionalProperties", true}}}}};
  const std::vector<json> tools = {
      json("not a tool"),
      {{"type", "function"}},
      {{"type", "function"},
       {"function",
        {{"name", "core_ls"}, {"description", "List"}, {"parameters", nested}, {"strict", true}}}}};
  auto converted = convert_tools(tools);
  ASSERT_TRUE(converted) << converted.error().chain();
  ASSERT_TRUE(converted->has_value());
  EXPECT_EQ(base::record::write_sorted(**converted),
            json::parse(R"([{"functionDeclarations":[{"description":"List","name":"core_ls","parameters":{
              "anyOf":[{}],"properties":{"filter":{"type":"object"}},"type":"object"}}]}])"));

  EXPECT_FALSE(convert_tools(std::nullopt)->has_value());
  EXPECT_FALSE(convert_tools(std::vector<json>{})->has_value());
  EXPECT_FALSE(convert_tools(std::vector<json>{json::object()})->has_value());
  auto undescribed =
      convert_tools(std::vector<json>{{{"type", "function"}, {"function", {{"name", "core_ls"}}}}});
  ASSERT_FALSE(undescribed);
  EXPECT_EQ(undescribed.error().message, "Failed to deserialize FunctionDeclaration from tool.function");
  EXPECT_NE(undescribed.error().chain().find("missing field `description`"), std::string::npos)
      << undescribed.error().chain();
}

TEST(GeminiGenerationConfig, CapsTheOutputLimit) {
  GeminiClientSettings s;
  s.sampling.temperature = 0.7;
  s.sampling.top_p = 0.9;
  s.max_tokens = 3000000000;
  EXPECT_EQ(base::json::write(base::record::write_value(gemini_generation_config(s))),
            R"({"temperature":0.7,"topP":0.9,"maxOutputTokens":2147483647})");
}

}  // namespace
}  // namespace libdrov::llm::models::client
