#include "llm/models/client/messages_chat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/app_dirs.h"
#include "llm/models/provider_logging.h"
#include "llm/models/provider_resolve.h"
#include "support/loopback_server.h"
#include "unit/llm/models/client/messages_test_support.h"

namespace libdrov::llm::models::client {
namespace {

using nlohmann::json;
using test::Connection;
using test::LoopbackServer;
using test::RecordedRequest;

TEST(ConvertMessagesResponse, KeepsTextAndCallsOfAnyShape) {
  struct Case {
    std::string name;
    std::string body;
    std::string expected;
  };
  const std::string zero =
      R"("usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":0,"output_tokens":0,)"
      R"("output_thinking_tokens":0})";
  const std::vector<Case> cases = {
      {"texts joined, thinking dropped, calls at their block's position",
       R"({"content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"Hel"},{"type":"text","text":"lo"},
           {"type":"tool_use","id":"t1","name":"core_ls","input":{"x":1,"a":[true]}},{"type":"text","text":5},
           7,{"text":"no type"},{"type":"tool_use"}],"stop_reason":"tool_use",
           "usage":{"input_tokens":100,"cache_read_input_tokens":900,"cache_creation_input_tokens":50,
                    "output_tokens":20}})",
       R"({"choices":[{"finish_reason":"tool_use","message":{"content":"Hello","role":"assistant","tool_calls":[)"
       R"({"function":{"arguments":"{\"a\":[true],\"x\":1}","name":"core_ls"},"id":"t1","index":3,"type":"function"},)"
       R"({"function":{"arguments":"{}","name":""},"id":"","index":7,"type":"function"}]}}],)"
       R"("usage":{"cache_creation_input_tokens":50,"input_cached_tokens":900,"input_tokens":1000,)"
       R"("output_tokens":20,"output_thinking_tokens":0}})"},
      {"an embedded block stays text; a null stop reason is stop; odd counts read as 0",
       R"({"content":[{"type":"text","text":"<agent_tool_calls_json>[]</agent_tool_calls_json>"}],
           "stop_reason":null,"usage":{"input_tokens":-1,"output_tokens":1.5,"cache_read_input_tokens":"3"}})",
       R"({"choices":[{"finish_reason":"stop","message":{"content":"<agent_tool_calls_json>[]</agent_tool_calls_json>",)"
       R"("role":"assistant"}}],)" +
           zero + "}"},
      {"an empty stop reason stays", R"({"content":[],"stop_reason":""})",
       R"({"choices":[{"finish_reason":"","message":{"content":"","role":"assistant"}}],)" + zero + "}"},
      {"an array", "[1]",
       R"({"choices":[{"finish_reason":"stop","message":{"content":"","role":"assistant"}}],)" + zero + "}"},
      {"a string", R"("x")",
       R"({"choices":[{"finish_reason":"stop","message":{"content":"","role":"assistant"}}],)" + zero + "}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert_messages_response(json::parse(c.body)), json::parse(c.expected)) << c.name;
  }
}

class MessagesChat : public testing::MessagesFixture {};

ProviderHandle handle_for(const std::string& id, const std::string& base_url) {
  return testing::messages_handle(id, base_url, "P", 100);
}

const std::string kAnswer =
    R"({"id":"msg_1","type":"message","role":"assistant","model":"claude-test","content":[{"type":"text","text":"Hi"}],)"
    R"("stop_reason":"end_turn","stop_sequence":null,"usage":{"input_tokens":4,"output_tokens":2}})";
const json kConverted = json::parse(
    R"({"choices":[{"finish_reason":"end_turn","message":{"content":"Hi","role":"assistant"}}],)"
    R"("usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":4,"output_tokens":2,)"
    R"("output_thinking_tokens":0}})");

test::Script answer_with(int status, std::string body) {
  return test::each_request([status, body](const RecordedRequest&, Connection& connection) {
    connection.respond(status, {{"Content-Type", "application/json"}}, body);
  });
}

TEST_F(MessagesChat, EachVariantSendsOneRequestAndConvertsTheAnswer) {
  LoopbackServer server(answer_with(200, kAnswer));
  const MessagesClientRoute route{server.origin(), server.url("/client/v1/messages")};
  struct Case {
    std::string id;
    std::string base;
    std::string target;
    std::optional<bool> stream;  // the body's member; none when absent
    bool beta;
  };
  const std::vector<Case> cases = {
      {"anthropic", server.origin(), "/v1/messages", false, true},  // claude always posts itself
      {"minimax-cn", server.url("/anthropic/"), "/anthropic/v1/messages", false, false},
      {"moonshot-cn-plan", server.url("/v1/"), "/v1/messages", std::nullopt, true},
      {"moonshot-ai-plan", server.origin() + "/", "/client/v1/messages", false, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const ProviderHandle handle = handle_for(c.id, c.base);
    auto answer = messages_chat(handle.variant(), std::get<MessagesProviderClient>(handle.record()),
                                {{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt, {}, route);
    ASSERT_TRUE(answer) << c.id << ": " << answer.error().chain();
    EXPECT_EQ(*answer, kConverted) << c.id;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), i + 1);
    const RecordedRequest& got = requests.back();
    EXPECT_EQ(got.target, c.target) << c.id;
    EXPECT_EQ(got.header("anthropic-beta").has_value(), c.beta) << c.id;
    const json body = json::parse(got.body);
    EXPECT_EQ(body.contains("stream") ? std::optional<bool>(body["stream"].get<bool>()) : std::nullopt,
              c.stream)
        << c.id;
    EXPECT_EQ(body["system"].is_array(), c.id != "minimax-cn") << c.id;
  }
}

TEST_F(MessagesChat, FailuresCarryTheStatusAndTheBody) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"401", 401, "bad key", "Anthropic compatible error 401 Unauthorized: bad key"},
      {"599", 599, "", "Anthropic compatible error 599 <unknown status code>: "},
      {"300", 300, "x", "Anthropic compatible error 300 Multiple Choices: x"},
      {"a success that is not JSON", 200, "{", "error decoding response body: EOF while parsing an object"},
      {"a success that is the protocol's error object", 200,
       R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       R"(Anthropic compatible error 200 OK: {"error":{"message":"Overloaded","type":"overloaded_error"},"type":"error"})"},
  };
  for (const auto& c : cases) {
    LoopbackServer server(answer_with(c.status, c.body));
    for (const std::string id : {"anthropic", "minimax-global", "moonshot-cn-plan"}) {
      auto answer = handle_for(id, server.url("")).chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
      ASSERT_FALSE(answer) << c.name << " " << id;
      EXPECT_TRUE(answer.error().message.starts_with(c.expected))
          << c.name << " " << id << ": " << answer.error().message;
    }
  }
  LoopbackServer edge(answer_with(299, kAnswer));
  auto answer =
      handle_for("anthropic", edge.url("")).chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, kConverted);
}

TEST_F(MessagesChat, TheClientRouteFailsWithTheClientsText) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
    std::optional<std::chrono::milliseconds> wait;
  };
  const std::vector<Case> cases = {
      {401, "who are you", "Authentication failed: who are you", std::nullopt},
      {529, "busy", "Server error (529): busy", std::nullopt},
      {200, "{}", "HTTP request failed: error decoding response body: missing field `id`", std::nullopt},
      {429, "slow down", "Rate limit exceeded. Retry after: Some(7)", std::chrono::seconds(7)},
      {503, "later", "Server error (503): later", std::chrono::seconds(7)},
  };
  for (const auto& c : cases) {
    LoopbackServer server(test::each_request([&c](const RecordedRequest&, Connection& connection) {
      connection.respond(c.status, {{"Content-Type", "application/json"}, {"Retry-After", "7"}}, c.body);
    }));
    const ProviderHandle handle = handle_for("moonshot-cn-plan", server.origin());
    auto answer = messages_chat(handle.variant(), std::get<MessagesProviderClient>(handle.record()),
                                {{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt, {},
                                {server.origin(), server.url("/v1/messages")});
    ASSERT_FALSE(answer) << c.status;
    EXPECT_TRUE(answer.error().message.starts_with(c.expected)) << answer.error().message;
    EXPECT_EQ(answer.error().retry_after, c.wait) << c.status;
    EXPECT_EQ(server.requests().at(0).header("x-api-key"), "sk-test");
  }
}

std::vector<std::string> packet_directions(const std::string& id) {
  std::vector<std::string> out;
  std::ifstream in(*base::ensure_log_dir() / ("drovane-packet-" + id + ".jsonl"));
  std::string line;
  while (std::getline(in, line)) out.push_back(json::parse(line)["direction"].get<std::string>());
  return out;
}

TEST_F(MessagesChat, AStatusFailureIsLoggedTwice) {
  struct Case {
    std::string id;
    int status;
    std::vector<std::string> directions;
  };
  const std::vector<Case> cases = {
      {"minimax-cn", 200, {"request", "raw_request", "raw_response", "response"}},
      {"anthropic", 401, {"request", "raw_request", "error", "error"}},
      {"moonshot-ai-plan", 500, {"request", "raw_request", "error", "error"}},
  };
  for (const auto& c : cases) {
    LoopbackServer server(answer_with(c.status, kAnswer));
    const ProviderHandle handle = handle_for(c.id, server.url(""));
    const std::string id(handle.provider_id());
    std::filesystem::remove(*base::ensure_log_dir() / ("drovane-packet-" + id + ".jsonl"));
    logging::detail::max_level.store(static_cast<int>(logging::Level::Debug));
    (void)handle.chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
    logging::detail::max_level.store(previous_level_);
    EXPECT_EQ(packet_directions(id), c.directions) << c.id;
  }
}

}  // namespace
}  // namespace libdrov::llm::models::client
