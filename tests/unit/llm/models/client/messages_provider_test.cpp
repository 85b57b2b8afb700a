#include "llm/models/client/messages_provider.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/app_dirs.h"
#include "llm/models/provider_logging.h"
#include "llm/models/provider_resolve.h"
#include "messages_client/client.h"
#include "support/chat_fixtures.h"
#include "support/chunk_json.h"
#include "support/loopback_server.h"
#include "unit/llm/models/client/messages_test_support.h"

namespace libdrov::llm::models::client {
namespace {

using test::Connection;
using test::LoopbackServer;
using test::RecordedRequest;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(DROVANE_FIXTURES_DIR) + "/llm/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(MessagesEndpointUrl, FollowsTheVersionedPath) {
  struct Case {
    std::string base;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"https://h/anthropic", "https://h/anthropic/v1/messages"},
      {"https://h/v1", "https://h/v1/messages"},
      {"https://h/v1/", "https://h/v1/messages"},
      {"https://h/v1/messages//", "https://h/v1/messages"},
      {"/v1/messages", "/v1/messages"},
      {"v1/messages", "v1/messages/v1/messages"},
      {"x/v1/messages", "x/v1/messages"},
      {"", "/v1/messages"},
      {"/v1", "/v1/messages"},
      {"https://h/V1", "https://h/V1/v1/messages"},
      {" https://h/v1 ", " https://h/v1 /v1/messages"},
  };
  for (const auto& c : cases) EXPECT_EQ(messages_endpoint_url(c.base), c.expected) << c.base;
}

TEST(MinimaxClientNew, NormalisesTheBaseUrlOfItsOwnHosts) {
  struct Case {
    std::string base;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {" https://api.minimaxi.com/v1/ \n", "https://api.minimaxi.com/anthropic"},
      {"https://api.minimax.io", "https://api.minimax.io/anthropic"},
      {"https://api.minimax.io/anthropic/", "https://api.minimax.io/anthropic"},
      {"https://api.minimax.io/v1/v1", "https://api.minimax.io/v1/anthropic"},
      {"https://api.minimax.io?GroupId=1", "https://api.minimax.io/anthropic?GroupId=1"},
      {"https://api.minimaxi.com/v1/?k=a/v1", "https://api.minimaxi.com/anthropic?k=a/v1"},
      {"https://api.minimax.io/anthropic/?k=x", "https://api.minimax.io/anthropic/?k=x"},
      {"https://api.minimax.io?next=/anthropic", "https://api.minimax.io/anthropic?next=/anthropic"},
      {"https://api.minimax.io/v1#top", "https://api.minimax.io/anthropic#top"},
      {"https://proxy.example/v1/", "https://proxy.example/v1"},
      {"https://proxy.example/anthropic", "https://proxy.example/anthropic"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(minimax_client_new(c.base, "k", "m", "i", "o", std::nullopt, 1, {0, 1, 0, 0}).base_url,
              c.expected)
        << c.base;
  }
  EXPECT_EQ(minimax_client_new("https://api.minimax.io/", "k", "m", "text", "text,image", "P", 3000000000,
                               {0.7, 0.9, 0.1, 0.2}),
            (MessagesProviderClient{"https://api.minimax.io/anthropic", "k", "m", "text", "text,image", "P",
                                    0.7, 0.9, 0.1, 0.2, 3000000000}));
}

TEST(MessagesVariantRules, SetTheVariantsApart) {
  const MessagesVariantRules keyed{MessagesAuth::ApiKey, true, MessagesRequestStyle::Caching, true};
  const MessagesVariantRules bearer{MessagesAuth::Bearer, false, MessagesRequestStyle::Plain, false};
  for (ProviderVariant v : all_provider_variants()) {
    std::optional<MessagesVariantRules> expected;
    const std::string_view id = provider_id(v);
    if (id == "claude" || id == "moonshot_cn_plan" || id == "moonshot_ai_plan") expected = keyed;
    if (id.starts_with("minimax_")) expected = bearer;
    EXPECT_EQ(messages_variant_rules(v), expected) << id;
    EXPECT_EQ(messages_variant_rules(v).has_value(), provider_family(v) == ProviderFamily::Messages) << id;
  }
}

TEST(UsesMessagesClient, OnlyForThePublicOriginAndTheKeyedVariants) {
  const std::string origin = messages_client::messages_origin();
  struct Case {
    ProviderVariant variant;
    std::string base;
    bool expected;
  };
  const std::vector<Case> cases = {
      {ProviderVariant::Claude, origin, true},
      {ProviderVariant::Claude, origin + "/", true},
      {ProviderVariant::Claude, origin + "//", true},
      {ProviderVariant::Claude, origin + "/v1", false},
      {ProviderVariant::Claude, origin + ":443", false},
      {ProviderVariant::Claude, " " + origin, false},
      {ProviderVariant::MoonshotCnPlan, origin + "/", true},
      {ProviderVariant::MoonshotAiPlan, origin, true},
      {ProviderVariant::MinimaxGlobal, origin, false},
      {ProviderVariant::OpenAi, origin, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uses_messages_client(c.variant, c.base, origin), c.expected)
        << provider_id(c.variant) << " " << c.base;
  }
}

class MessagesStream : public testing::MessagesFixture {};

ProviderHandle handle_for(const std::string& id, const std::string& base_url) {
  return testing::messages_handle(id, base_url, "You are helpful.", 8192);
}

const MessagesProviderClient& record_of(const ProviderHandle& handle) {
  return std::get<MessagesProviderClient>(handle.record());
}

// One short answer: a text and the end of the message.
test::Script serve_answer() {
  return test::each_request([](const RecordedRequest&, Connection& connection) {
    connection.begin_event_stream();
    connection.write_event(
        R"({"type":"message_start","message":{"id":"m1","type":"message","role":"assistant","content":[],)"
        R"("model":"claude-test","stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":3,"output_tokens":1}}})",
        "message_start");
    connection.write_event(
        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
        "content_block_start");
    connection.write_event(
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})",
        "content_block_delta");
    connection.write_event(R"({"type":"content_block_stop","index":0})", "content_block_stop");
    connection.write_event(
        R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":2}})",
        "message_delta");
    connection.write_event(R"({"type":"message_stop"})", "message_stop");
    connection.end_chunked();
  });
}

// The names of the headers the variant sets, in the order they were sent.
std::vector<std::string> own_headers(const RecordedRequest& request) {
  std::vector<std::string> names;
  for (const auto& h : request.headers) {
    for (const char* own :
         {"content-type", "anthropic-version", "x-api-key", "Authorization", "anthropic-beta"}) {
      if (base::http::equals_ignore_case(h.name, own)) names.push_back(own);
    }
  }
  return names;
}

TEST_F(MessagesStream, EachFamilyPostsItsHeadersAndTheStreamedBody) {
  struct Case {
    std::string id;
    std::string path;
    std::string target;
    std::vector<std::string> headers;
    std::string fixture;
  };
  const std::vector<std::string> keyed = {"content-type", "anthropic-version", "x-api-key", "anthropic-beta"};
  const std::vector<std::string> bearer = {"content-type", "anthropic-version", "Authorization"};
  const std::vector<Case> cases = {
      {"anthropic", "/v1/", "/v1/messages", keyed, "request_messages_caching.json"},
      {"moonshot-cn-plan", "/anthropic", "/anthropic/v1/messages", keyed, "request_messages_caching.json"},
      {"moonshot-ai-plan", "/v1/messages", "/v1/messages", keyed, "request_messages_caching.json"},
      {"minimax-cn", "/anthropic/", "/anthropic/v1/messages", bearer, "request_messages_plain.json"},
      {"minimax-global-plan", "", "/v1/messages", bearer, "request_messages_plain.json"},
  };
  for (const auto& c : cases) {
    LoopbackServer server(serve_answer());
    const ProviderHandle handle = handle_for(c.id, server.url(c.path));
    auto stream = handle.stream_chat(test::sample_turn(), std::vector<nlohmann::json>{test::kToolDefinition});
    ASSERT_TRUE(stream) << c.id << ": " << stream.error().chain();
    while ((*stream)->next({})) {
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << c.id;
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, c.target) << c.id;
    EXPECT_EQ(own_headers(requests[0]), c.headers) << c.id;
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
    if (c.headers == keyed) {
      EXPECT_EQ(requests[0].header("x-api-key"), "sk-test") << c.id;
      EXPECT_EQ(requests[0].header("anthropic-beta"), "prompt-caching-2024-07-31") << c.id;
    } else {
      EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test") << c.id;
    }
    EXPECT_EQ(requests[0].body, fixture(c.fixture)) << c.id;
  }
}

TEST_F(MessagesStream, AnErrorStatusFailsTheStartWithItsText) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {401, R"({"type":"error","error":{"type":"authentication_error","message":"bad key"}})",
       R"(Anthropic compatible stream error 401 Unauthorized: {"type":"error","error":{"type":"authentication_error","message":"bad key"}})"},
      {404, "no such model\n", "Anthropic compatible stream error 404 Not Found: no such model\n"},
      {300, "", "Anthropic compatible stream error 300 Multiple Choices: "},
      {599, "\xff", "Anthropic compatible stream error 599 <unknown status code>: \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    LoopbackServer server(test::each_request(
        [&](const RecordedRequest&, Connection& connection) { connection.respond(c.status, {}, c.body); }));
    for (const std::string id : {"anthropic", "minimax-cn"}) {
      auto stream =
          handle_for(id, server.url("")).stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
      ASSERT_FALSE(stream) << id << " " << c.status;
      EXPECT_EQ(stream.error().message, c.expected) << id;
    }
  }
}

TEST_F(MessagesStream, TheRawRequestPacketHasNoStreamMemberAndAStatusFailureIsLogged) {
  LoopbackServer server(test::each_request(
      [](const RecordedRequest&, Connection& connection) { connection.respond(529, {}, "overloaded"); }));
  const auto packets = *base::ensure_log_dir() / "drovane-packet-minimax_global.jsonl";
  std::filesystem::remove(packets);
  logging::detail::max_level.store(static_cast<int>(logging::Level::Debug));
  auto stream = handle_for("minimax-global", server.url(""))
                    .stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
  logging::detail::max_level.store(previous_level_);
  ASSERT_FALSE(stream);
  std::vector<nlohmann::json> records;
  std::ifstream in(packets);
  for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["direction"], "request");
  EXPECT_EQ(records[1]["direction"], "raw_request");
  EXPECT_EQ(records[1]["operation"], "stream_chat");
  EXPECT_FALSE(records[1]["payload"].contains("stream")) << records[1];
  EXPECT_EQ(records[1]["payload"]["model"], "claude-test");
  EXPECT_EQ(records[2]["direction"], "error");
  EXPECT_EQ(records[2]["payload"], (nlohmann::json{{"message", stream.error().message}}));
  EXPECT_EQ(stream.error().message,
            "Anthropic compatible stream error 529 <unknown status code>: overloaded");
  EXPECT_EQ(nlohmann::json::parse(server.requests().at(0).body)["stream"], true);
}

// Both transports hand the same events to the decoder: one answer with a text and a call whose
// arguments come in pieces.
test::Script serve_tool_round() {
  return test::each_request([](const RecordedRequest&, Connection& connection) {
    connection.begin_event_stream();
    for (
        const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
            {"message_start",
             R"({"type":"message_start","message":{"id":"m1","type":"message","role":"assistant","content":[],)"
             R"("model":"claude-test","stop_reason":null,"stop_sequence":null,)"
             R"("usage":{"input_tokens":10,"output_tokens":1,"cache_read_input_tokens":5}}})"},
            {"content_block_start",
             R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"},
            {"content_block_delta",
             R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})"},
            {"content_block_stop", R"({"type":"content_block_stop","index":0})"},
            {"content_block_start", R"({"type":"content_block_start","index":1,"content_block":)"
                                    R"({"type":"tool_use","id":"toolu_1","name":"core_ls","input":{}}})"},
            {"content_block_delta", R"({"type":"content_block_delta","index":1,"delta":)"
                                    R"({"type":"input_json_delta","partial_json":"{\"pa"}})"},
            {"content_block_delta", R"({"type":"content_block_delta","index":1,"delta":)"
                                    R"({"type":"input_json_delta","partial_json":"th\":\".\"}"}})"},
            {"content_block_stop", R"({"type":"content_block_stop","index":1})"},
            {"message_delta",
             R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},)"
             R"("usage":{"output_tokens":7}})"},
            {"message_stop", R"({"type":"message_stop"})"}}) {
      connection.write_event(data, name);
    }
    connection.end_chunked();
  });
}

TEST_F(MessagesStream, AToolRoundStreamsAsChunksOverEitherTransport) {
  const std::vector<nlohmann::json> expected = {
      nlohmann::json::parse(
          R"({"usage":{"cache_creation_input_tokens":0,"input_cached_tokens":5,"input_tokens":15,)"
          R"("output_thinking_tokens":0,"output_tokens":1}})"),
      nlohmann::json::parse(R"({"choices":[{"delta":{"content":"Hi"}}]})"),
      nlohmann::json::parse(
          R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"","name":"core_ls"},)"
          R"("id":"toolu_1","index":0,"type":"function"}]}}]})"),
      nlohmann::json::parse(R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"{\"pa",)"
                            R"("name":"core_ls"},"id":"toolu_1","index":0,"type":"function"}]}}]})"),
      nlohmann::json::parse(R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"th\":\".\"}",)"
                            R"("name":"core_ls"},"id":"toolu_1","index":0,"type":"function"}]}}]})"),
      nlohmann::json::parse(
          R"({"usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":0,)"
          R"("output_thinking_tokens":0,"output_tokens":7}})"),
      nlohmann::json::parse(R"({"choices":[{"delta":{"content":""},"finish_reason":"tool_use"}]})"),
  };
  LoopbackServer server(serve_tool_round());
  const MessagesClientRoute route{server.origin(), server.url("/client/v1/messages")};
  for (const std::string id : {"anthropic", "minimax-cn", "moonshot-cn-plan"}) {
    const ProviderHandle handle = handle_for(id, id == "moonshot-cn-plan" ? server.origin() : server.url(""));
    auto stream = messages_stream_chat(handle.variant(), record_of(handle),
                                       {{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt, {}, route);
    ASSERT_TRUE(stream) << id << ": " << stream.error().chain();
    std::vector<nlohmann::json> chunks;
    while (auto item = (*stream)->next({})) {
      ASSERT_TRUE(item->has_value()) << id << ": " << item->error().message;
      chunks.push_back(test::sparse_json(**item));
    }
    EXPECT_EQ(chunks, expected) << id;
  }
  EXPECT_EQ(server.requests().back().target, "/client/v1/messages");
}

TEST_F(MessagesStream, ThePublicOriginGoesThroughTheMessagesClient) {
  LoopbackServer server(serve_answer());
  const MessagesClientRoute route{server.origin(), server.url("/client/v1/messages")};
  struct Case {
    std::string id;
    std::string base;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"anthropic", server.origin() + "//", "/client/v1/messages"},
      {"moonshot-ai-plan", server.origin(), "/client/v1/messages"},
      {"anthropic", server.origin() + "/v1", "/v1/messages"},
      {"minimax-cn", server.origin(), "/v1/messages"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const ProviderHandle handle = handle_for(c.id, c.base);
    auto stream = messages_stream_chat(handle.variant(), record_of(handle),
                                       {{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt, {}, route);
    ASSERT_TRUE(stream) << c.id << ": " << stream.error().chain();
    while ((*stream)->next({})) {
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), i + 1);
    const RecordedRequest& got = requests.back();
    EXPECT_EQ(got.target, c.target) << c.id << " " << c.base;
    const bool client = c.target.starts_with("/client");
    // The Messages client sends its own three headers and no prompt-caching header.
    EXPECT_EQ(got.header("anthropic-beta").has_value(), !client && c.id != "minimax-cn") << c.id;
    EXPECT_EQ(nlohmann::json::parse(got.body)["stream"], true) << c.id;
  }

  LoopbackServer refusing(test::each_request(
      [](const RecordedRequest&, Connection& connection) { connection.respond(401, {}, "who are you"); }));
  const ProviderHandle handle = handle_for("anthropic", refusing.origin());
  auto refused =
      messages_stream_chat(handle.variant(), record_of(handle), {{OpenAiRole::User, "hi", {}, {}, {}}},
                           std::nullopt, {}, {refusing.origin(), refusing.url("/v1/messages")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Authentication failed: who are you");
}

}  // namespace
}  // namespace libdrov::llm::models::client
