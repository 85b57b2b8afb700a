/*
 * Runs whole-answer chat calls through provider handles against a loopback server that plays the
 * provider. A test scripts the server's answer, calls `chat`, then checks one side of the
 * exchange: the request the server recorded, the typed answer, the error text or the packet log on
 * disk. The log level is shared by the process, so the fixture saves it before a test and puts it
 * back afterwards, and the packet test raises it only around its own call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/app_dirs.h"
#include "base/json/read.h"
#include "llm/models/provider_logging.h"
#include "llm/models/provider_resolve.h"
#include "support/chat_fixtures.h"
#include "support/loopback_server.h"

namespace libdrov::llm::models {
namespace {

using test::Connection;
using test::LoopbackServer;
using test::RecordedRequest;

// Proxy variables are cleared once for the suite, since the requests have to reach the loopback
// server directly. The saved level is also what the packet test returns to between its cases.
class Chat : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::clear_proxy_environment(); }
  void SetUp() override { previous_level_ = logging::detail::max_level.load(); }
  void TearDown() override { logging::detail::max_level.store(previous_level_); }
  int previous_level_ = 0;
};

// A file that cannot be opened gives empty text, not an error. For a packet log this means an
// empty list of directions, which then fails against the expected one.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ProviderHandle handle_for(const std::string& id, const std::string& protocol, const std::string& base_url,
                          const std::string& model = "gpt-test") {
  return test::provider_handle_for(id, protocol, base_url, model);
}

// Status and body are captured by value because the returned script runs later, when the server
// gets a request, and by then the parameters are gone.
test::Script answer_with(int status, std::string body) {
  return test::each_request([status, body](const RecordedRequest&, Connection& connection) {
    connection.respond(status, {{"Content-Type", "application/json"}}, body);
  });
}

// The members `x_extra` and `extra` belong to no modelled field; they are there so that the typed
// answer can be seen to drop them.
const std::string kPlainAnswer =
    R"({"id":"r1","object":"chat.completion","created":7,"model":"gpt-test-2024","x_extra":true,
        "choices":[{"index":0,"message":{"role":"assistant","content":"Hi","extra":1},
                    "finish_reason":"stop","logprobs":null}],
        "usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":15}})";

// The body a whole-answer call sends is the streamed request's with streaming switched off.
TEST_F(Chat, SendsTheStreamedBodyWithStreamingOff) {
  struct Case {
    std::string id;
    std::string protocol;
    std::string fixture;
    std::string target;
  };
  // The base URL ends in /v1 and the client adds /chat/completions, so the four providers share
  // one target. What differs between them is the body, hence one fixture each.
  const std::vector<Case> cases = {
      {"openai", "OpenAI", "request_openai.json", "/v1/chat/completions"},
      {"openai-compatible", "OpenAICompatible", "request_openai_compatible.json", "/v1/chat/completions"},
      {"openrouter", "OpenAICompatible", "request_openrouter.json", "/v1/chat/completions"},
      {"deepseek", "OpenAICompatible", "request_deepseek.json", "/v1/chat/completions"}};
  for (const auto& c : cases) {
    LoopbackServer server(answer_with(200, kPlainAnswer));
    const ProviderHandle handle = handle_for(c.id, c.protocol, server.url("/v1"));
    auto answer = handle.chat(test::sample_turn(), std::vector<nlohmann::json>{test::kToolDefinition});
    ASSERT_TRUE(answer) << c.id << ": " << answer.error().chain();
    // Exactly one request is required before the first is indexed, which also rules out a hidden
    // second call.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << c.id;
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, c.target) << c.id;
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(requests[0].header("OpenAI-Beta"), "assistants=v2");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    nlohmann::json expected =
        nlohmann::json::parse(read_file(std::string(DROVANE_FIXTURES_DIR) + "/llm/" + c.fixture));
    // The fixture holds the streamed request. Turning `stream` off and dropping `stream_options`
    // gives the body expected here, so one file serves both kinds of call.
    expected["stream"] = false;
    expected.erase("stream_options");
    EXPECT_EQ(nlohmann::json::parse(requests[0].body), expected) << c.id;
  }
}

TEST_F(Chat, AnswersAreTheTypedResponseWithNormalisedUsage) {
  // A tool call written as text inside the answer. It has to stay in the content unchanged, while
  // the structured `tool_calls` beside it come through with their own id.
  const std::string block =
      "Sure.<agent_tool_calls_json>[{\"id\":\"c9\",\"name\":\"core_ls\",\"arguments\":{}}]</"
      "agent_tool_calls_json>";
  struct Case {
    std::string name;
    std::string body;
    std::string expected;
  };
  // The provider's usage members are kept and five normalised figures are added beside them. In
  // the last case prompt_tokens 10 with 4 cached gives input_tokens 10 and input_cached_tokens 4,
  // so the cached part is not subtracted; 3 reasoning tokens become output_thinking_tokens 3. A
  // total the provider leaves out reads as 0 and is not summed to 15. With no usage at all, just
  // the five figures appear.
  const std::vector<Case> cases = {
      {"plain answer: provider extras dropped, modelled members null where absent", kPlainAnswer,
       R"({"choices":[{"finish_reason":"stop","index":0,"logprobs":null,"message":{"content":"Hi",
           "function_call":null,"refusal":null,"role":"assistant","tool_calls":null}}],"created":7,"id":"r1",
           "model":"gpt-test-2024","object":"chat.completion","service_tier":null,"system_fingerprint":null,
           "usage":{"completion_tokens":5,"completion_tokens_details":null,"prompt_tokens":10,
           "prompt_tokens_details":null,"total_tokens":15,"input_tokens":10,"input_cached_tokens":0,
           "output_tokens":5,"output_thinking_tokens":0,"cache_creation_input_tokens":0}})"},
      {"no usage: the five figures at zero",
       R"({"choices":[{"index":0,"message":{"role":"assistant","content":"x"},"finish_reason":"length"}]})",
       R"({"choices":[{"finish_reason":"length","index":0,"logprobs":null,"message":{"content":"x",
           "function_call":null,"refusal":null,"role":"assistant","tool_calls":null}}],"created":null,"id":null,
           "model":null,"object":null,"service_tier":null,"system_fingerprint":null,
           "usage":{"input_tokens":0,"input_cached_tokens":0,"output_tokens":0,"output_thinking_tokens":0,
           "cache_creation_input_tokens":0}})"},
      {"details, tool calls kept with their ids, a tool-call block left in the text",
       nlohmann::json{
           {"choices",
            {{{"index", 0},
              {"message",
               {{"role", "assistant"},
                {"content", block},
                {"tool_calls",
                 {{{"id", "call_7"},
                   {"type", "function"},
                   {"function", {{"name", "core_view"}, {"arguments", "{\"file_path\":\"a\"}"}}}}}}}},
              {"finish_reason", "tool_calls"}}}},
           {"usage",
            {{"prompt_tokens", 10},
             {"completion_tokens", 5},
             {"prompt_tokens_details", {{"cached_tokens", 4}}},
             {"completion_tokens_details", {{"reasoning_tokens", 3}}}}}}
           .dump(),
       nlohmann::json{
           {"choices",
            {{{"finish_reason", "tool_calls"},
              {"index", 0},
              {"logprobs", nullptr},
              {"message",
               {{"content", block},
                {"function_call", nullptr},
                {"refusal", nullptr},
                {"role", "assistant"},
                {"tool_calls",
                 {{{"id", "call_7"},
                   {"type", "function"},
                   {"function", {{"name", "core_view"}, {"arguments", "{\"file_path\":\"a\"}"}}}}}}}}}}},
           {"created", nullptr},
           {"id", nullptr},
           {"model", nullptr},
           {"object", nullptr},
           {"service_tier", nullptr},
           {"system_fingerprint", nullptr},
           {"usage",
            {{"prompt_tokens", 10},
             {"completion_tokens", 5},
             {"total_tokens", 0},
             {"prompt_tokens_details", {{"audio_tokens", nullptr}, {"cached_tokens", 4}}},
             {"completion_tokens_details",
              {{"accepted_prediction_tokens", nullptr},
               {"audio_tokens", nullptr},
               {"reasoning_tokens", 3},
               {"rejected_prediction_tokens", nullptr}}},
             {"input_tokens", 10},
             {"input_cached_tokens", 4},
             {"output_tokens", 5},
             {"output_thinking_tokens", 3},
             {"cache_creation_input_tokens", 0}}}}
           .dump()},
  };
  for (const auto& c : cases) {
    LoopbackServer server(answer_with(200, c.body));
    auto answer =
        handle_for("openai", "OpenAI", server.url("/v1")).chat({{OpenAiRole::User, "hi", {}, {}, {}}}, {});
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().chain();
    // Both sides are compared as JSON values, so member order and the line breaks in the expected
    // texts do not matter.
    EXPECT_EQ(*answer, nlohmann::json::parse(c.expected)) << c.name;
  }
}

TEST_F(Chat, FailuresCarryTheStatusTheProviderMessageOrTheReason) {
  struct Case {
    std::string name;
    std::string id;
    int status;
    std::string body;
    std::string expected_prefix;
  };
  // The message comes from `error.message`, from `error` when that is a string, or from the raw
  // body when it is not JSON. An error object counts as a failure even under status 200, and the
  // text then says "200 OK". Bodies that cannot be decoded are reported without a status.
  const std::vector<Case> cases = {
      {"rate limited", "openai", 429, R"({"error":{"message":"Rate limit reached","type":"requests"}})",
       "OpenAI chat error 429 Too Many Requests: Rate limit reached"},
      {"server error with a text body", "openai", 500, "upstream broke\n",
       "OpenAI chat error 500 Internal Server Error: upstream broke"},
      {"openrouter's own label", "openrouter", 401, R"({"error":"bad key"})",
       "OpenRouter chat error 401 Unauthorized: bad key"},
      {"answer that is not JSON", "openai", 200, "<html>",
       "OpenAI chat error: failed to decode response: expected value at line 1 column 1"},
      {"an error under a success status", "openai", 200,
       R"({"error":{"code":"insufficient_quota","message":"quota exceeded"}})",
       "OpenAI chat error 200 OK: quota exceeded"},
      {"answer without choices", "openai", 200, R"({"id":"x"})",
       "OpenAI chat error: failed to decode response: missing field `choices`"},
      {"unknown finish reason", "openai", 200,
       R"({"choices":[{"index":0,"message":{"content":"x"},"finish_reason":"context_length_exceeded"}]})",
       "OpenAI chat error: failed to decode response: unknown variant `context_length_exceeded`"},
  };
  for (const auto& c : cases) {
    LoopbackServer server(answer_with(c.status, c.body));
    // The protocol is the same for all rows, so the label at the start of the message, OpenAI or
    // OpenRouter, follows from the provider id.
    auto answer = handle_for(c.id, "OpenAICompatible", server.url("/v1"))
                      .chat({{OpenAiRole::User, "hi", {}, {}, {}}}, {});
    ASSERT_FALSE(answer) << c.name;
    // Only the start is compared, which leaves room for what a decoder appends, such as a position
    // or a list of known variants.
    EXPECT_TRUE(answer.error().message.starts_with(c.expected_prefix))
        << c.name << ": " << answer.error().message;
    // Holds for 429 and 500 as well, the statuses a retrying client would repeat.
    EXPECT_EQ(server.requests().size(), 1u) << c.name << ": one exchange, no retry";
  }
}

TEST_F(Chat, RefusedConnectionAndCancellationAreFailures) {
  // The inner block ends the server but keeps its URL, which gives an address where nothing
  // listens any more.
  std::string dead_url;
  {
    LoopbackServer gone(answer_with(200, kPlainAnswer));
    dead_url = gone.url("/v1");
  }
  auto refused = handle_for("openai", "OpenAI", dead_url).chat({{OpenAiRole::User, "hi", {}, {}, {}}}, {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("error sending request"), std::string::npos)
      << refused.error().message;

  // The gate is never opened, so the server cannot answer and only the stop token can end the
  // call. It is declared before the server because the script holds a reference to it and must not
  // outlive it.
  test::Gate never;
  LoopbackServer silent(
      test::each_request([&](const RecordedRequest&, Connection& connection) { connection.wait(never); }));
  std::stop_source stop;
  // Stop is requested before the call begins, so a token that is already set has to be honoured,
  // not only one that changes during the wait.
  stop.request_stop();
  auto cancelled = handle_for("openai", "OpenAI", silent.url("/v1"))
                       .chat({{OpenAiRole::User, "hi", {}, {}, {}}}, {}, stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_NE(cancelled.error().message.find("request cancelled"), std::string::npos)
      << cancelled.error().message;
}

TEST_F(Chat, DeepseekReasonerSendsNoTools) {
  LoopbackServer server(answer_with(200, kPlainAnswer));
  // A tool definition is passed in on purpose: the check is that it is left out of the body, not
  // that none was given. The protocol is empty here, unlike in the other tests.
  auto answer =
      handle_for("deepseek", "", server.url(""), "deepseek-reasoner")
          .chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::vector<nlohmann::json>{test::kToolDefinition});
  ASSERT_TRUE(answer) << answer.error().chain();
  const auto body = nlohmann::json::parse(server.requests().at(0).body);
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_EQ(body["stream"], false);
}

// Gives the directions of one packet log in file order, one JSON record to a line. The operation
// is checked on the way, so a record from another kind of call is reported here.
std::vector<std::string> packet_directions(const std::string& id) {
  std::vector<std::string> out;
  std::istringstream lines(read_file(*base::ensure_log_dir() / ("drovane-packet-" + id + ".jsonl")));
  for (std::string line; std::getline(lines, line);) {
    const auto record = nlohmann::json::parse(line);
    EXPECT_EQ(record["operation"], "chat") << line;
    out.push_back(record["direction"].get<std::string>());
  }
  return out;
}

TEST_F(Chat, PacketsOfOneCallComeInOrder) {
  struct Case {
    std::string name;
    std::string id;
    std::string protocol;
    int status;
    std::vector<std::string> directions;
  };
  // A success has four records, from the typed request to the typed response. On an error status
  // the two response records give way to an error record, and the ollama case expects that twice.
  // The body sent is the same good answer each time, so the status alone decides.
  const std::vector<Case> cases = {
      {"success", "openai", "OpenAI", 200, {"request", "raw_request", "raw_response", "response"}},
      {"error status", "xai", "OpenAI", 503, {"request", "raw_request", "error"}},
      {"error status of an arm that logs it too",
       "ollama",
       "Ollama",
       404,
       {"request", "raw_request", "error", "error"}},
  };
  for (const auto& c : cases) {
    // This handle is built only to learn the id that names the log file, which need not be the
    // configured id. The id is copied into a string because the temporary handle is gone after
    // this statement.
    const std::string variant_id(handle_for(c.id, c.protocol, "http://127.0.0.1:1").provider_id());
    // Lines left by an earlier call would otherwise be read as part of this one.
    std::filesystem::remove(*base::ensure_log_dir() / ("drovane-packet-" + variant_id + ".jsonl"));
    LoopbackServer server(answer_with(c.status, kPlainAnswer));
    // Debug level is on for the one call only and is set back before the log is read. The result
    // of the call is dropped because some cases fail by design.
    logging::detail::max_level.store(static_cast<int>(logging::Level::Debug));
    (void)handle_for(c.id, c.protocol, server.url("/v1")).chat({{OpenAiRole::User, "hi", {}, {}, {}}}, {});
    logging::detail::max_level.store(previous_level_);
    EXPECT_EQ(packet_directions(variant_id), c.directions) << c.name;
  }
}

}  // namespace
}  // namespace libdrov::llm::models
