/*
 * Runs stream_chat against a local HTTP server and checks both ends: the requests the client sends
 * and the items its stream yields. A test scripts the server, makes a handle for server.url() and
 * starts a stream, which most of them empty through drain() into chunks and failures. Errors
 * surface in two places: a start that fails makes stream_chat itself return the error, while later
 * trouble arrives as an item of the stream. What the server recorded is read after the stream has
 * been pulled, and objects a script refers to are declared before the server that runs it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "llm/models/provider_resolve.h"
#include "logging/logging.h"
#include "support/chat_fixtures.h"
#include "support/loopback_server.h"
#include "support/packet_log.h"

namespace libdrov::llm::models {
namespace {

using test::Connection;
using test::LoopbackServer;
using test::RecordedRequest;

// Runs once before the first test of the suite. With a proxy configured in the environment, the
// requests meant for the loopback server could be sent to the proxy instead.
class StreamChat : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::clear_proxy_environment(); }
};

// Returns the file's whole content, so a final newline in it would count in a comparison. A file
// that cannot be opened gives an empty string without an error and shows up as a mismatch in the
// test.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(DROVANE_FIXTURES_DIR) + "/llm/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using test::kToolDefinition;
using test::sample_turn;

ProviderHandle handle_for(const std::string& id, const std::string& protocol, const std::string& base_url,
                          const std::string& model = "gpt-test") {
  return test::provider_handle_for(id, protocol, base_url, model);
}

// Without usage the key is left out altogether instead of being sent as null, as in the chunks
// that carry content.
std::string chunk(const nlohmann::json& choices, const nlohmann::json& usage = nullptr) {
  nlohmann::json c = {{"id", "c1"},
                      {"object", "chat.completion.chunk"},
                      {"created", 1},
                      {"model", "gpt-test"},
                      {"choices", choices}};
  if (!usage.is_null()) c["usage"] = usage;
  return c.dump();
}

// The outer braces make the one-element choices array, the inner pairs its single object.
std::string content_chunk(const std::string& text) {
  return chunk({{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", nullptr}}});
}

// The reason is not checked, so a test can send one the client does not know. The usage says that
// 4 of the 10 prompt tokens were cached, which is where the normalised figures in the tests come
// from.
std::string finish_chunk(const std::string& reason) {
  return chunk({{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", reason}}},
               {{"prompt_tokens", 10},
                {"completion_tokens", 2},
                {"total_tokens", 12},
                {"prompt_tokens_details", {{"cached_tokens", 4}}}});
}

// Serves every request with the events and then "[DONE]".
test::Script serve_events(std::vector<std::string> events) {
  // The events are captured by value because the script runs after this function has returned.
  // Ending the chunked body properly, instead of dropping the connection, lets the client use the
  // connection again.
  return test::each_request([events](const RecordedRequest&, Connection& connection) {
    connection.begin_event_stream();
    for (const auto& e : events) connection.write_event(e);
    connection.write_event("[DONE]");
    connection.end_chunked();
  });
}

// Two separate lists lose the order between chunks and failures; last_was_failure keeps the one
// fact the tests need, whether the final item was a failure. It stays false for a stream without
// items.
struct Drained {
  std::vector<ChatChunk> chunks;
  std::vector<std::string> failures;
  bool last_was_failure = false;
};

// next() has two layers: an empty optional means the stream is over, otherwise the item holds a
// chunk or an error. The loop goes on after a failure because one stream can report several. The
// empty stop token passed to next() can never request a stop, so the loop ends only when the
// stream does.
Drained drain(ChatChunkStream& stream) {
  Drained out;
  while (auto item = stream.next({})) {
    out.last_was_failure = !item->has_value();
    if (*item) {
      out.chunks.push_back(**item);
    } else {
      out.failures.push_back(item->error().message);
    }
  }
  return out;
}

// The same conversation and tool go through four provider ids, and just the expected file differs.
TEST_F(StreamChat, SendsTheGoldenBodyAndNormalisesUsage) {
  struct Case {
    std::string id;
    std::string protocol;
    std::string fixture;
  };
  const std::vector<Case> cases = {
      {"openai", "OpenAI", "request_openai.json"},
      {"openai-compatible", "OpenAICompatible", "request_openai_compatible.json"},
      {"openrouter", "OpenAICompatible", "request_openrouter.json"},
      {"deepseek", "OpenAICompatible", "request_deepseek.json"}};
  for (const auto& c : cases) {
    // A new server for each row keeps its record to that row's single request.
    LoopbackServer server(serve_events({content_chunk("Hi"), finish_chunk("stop")}));
    const ProviderHandle handle = handle_for(c.id, c.protocol, server.url("/v1"));
    auto stream = handle.stream_chat(sample_turn(), std::vector<nlohmann::json>{kToolDefinition});
    ASSERT_TRUE(stream) << c.id << ": " << stream.error().chain();
    const Drained got = drain(**stream);
    EXPECT_EQ(got.failures, std::vector<std::string>{}) << c.id;
    ASSERT_EQ(got.chunks.size(), 2u) << c.id;
    EXPECT_EQ(got.chunks[0].choices.at(0).delta.content, "Hi") << c.id;
    // The provider's figures, cached prompt tokens among them, become the five normalised ones.
    EXPECT_EQ(got.chunks[1].usage, (NormalizedUsage{10, 4, 2, 0, 0})) << c.id;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << c.id;
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/chat/completions") << c.id;
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(requests[0].header("OpenAI-Beta"), "assistants=v2");
    // Compared as text and not as parsed JSON, so a change in key order or spacing fails too.
    EXPECT_EQ(requests[0].body, fixture(c.fixture)) << c.id;
  }
}

// An event that cannot be decoded does not undo what came before it: in the second row chunk "a"
// is still delivered and the bad finish reason becomes a failure item.
TEST_F(StreamChat, StreamedItemsEndAsTheEventsSay) {
  // A tool call written into the answer's text between tags. The last chunk must carry it as a
  // regular tool call with index 0, its arguments object turned into a JSON string.
  const std::string block =
      "Sure.<agent_tool_calls_json>[{\"id\":\"c9\",\"name\":\"core_ls\",\"arguments\":{\"path\":\".\"}}]"
      "</agent_tool_calls_json>";
  struct Case {
    std::string name;
    std::vector<std::string> events;
    std::size_t chunks;
    std::vector<std::string> failures;
  };
  const std::vector<Case> cases = {
      {"plain answer", {content_chunk("a"), content_chunk("b"), finish_chunk("stop")}, 3, {}},
      {"unknown finish reason",
       {content_chunk("a"), finish_chunk("context_length_exceeded")},
       1,
       {"OpenAI stream error: failed to decode stream event: unknown variant `context_length_exceeded`, "
        "expected one of `stop`, `length`, `tool_calls`, `content_filter`, `function_call` at line 1 "
        "column "}},
  };
  for (const auto& c : cases) {
    LoopbackServer server(serve_events(c.events));
    const ProviderHandle handle = handle_for("openai", "OpenAI", server.url("/v1"));
    auto stream = handle.stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
    ASSERT_TRUE(stream) << c.name << ": " << stream.error().chain();
    const Drained got = drain(**stream);
    EXPECT_EQ(got.chunks.size(), c.chunks) << c.name;
    ASSERT_EQ(got.failures.size(), c.failures.size()) << c.name;
    // The expected texts are prefixes: the decode error ends with a column number that is left out
    // of the table.
    for (std::size_t i = 0; i < c.failures.size(); ++i) {
      EXPECT_TRUE(got.failures[i].starts_with(c.failures[i])) << c.name << ": " << got.failures[i];
    }
  }

  LoopbackServer server(serve_events({content_chunk(block), finish_chunk("stop")}));
  const ProviderHandle handle = handle_for("openai", "OpenAI", server.url("/v1"));
  auto stream = handle.stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
  ASSERT_TRUE(stream);
  const Drained got = drain(**stream);
  // Calling back() on an empty vector is undefined, so the test has to stop here if nothing
  // arrived.
  ASSERT_FALSE(got.chunks.empty());
  EXPECT_EQ(to_json(got.chunks.back())["choices"][0]["delta"]["tool_calls"],
            (nlohmann::json::parse(R"([{"index":0,"id":"c9","type":"function",
               "function":{"name":"core_ls","arguments":"{\"path\":\".\"}"}}])")));
}

// With an error status stream_chat returns the error and there is no stream to drain. The text
// after the status is error.message, or error itself when that is a plain string, or else the body
// without its trailing newline. An empty body leaves the text ending in ": ", and 599, which has
// no standard phrase, is named as unknown.
TEST_F(StreamChat, ErrorStatusBeforeAnyEventFailsTheStart) {
  struct Case {
    std::string id;
    int status;
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"openai", 429, R"({"error":{"message":"Rate limit reached, retry in 20s","type":"requests"}})",
       "OpenAI stream error 429 Too Many Requests: Rate limit reached, retry in 20s"},
      {"openai", 500, "upstream broke\n", "OpenAI stream error 500 Internal Server Error: upstream broke"},
      {"openrouter", 502, R"({"error":"no provider"})",
       "OpenRouter stream error 502 Bad Gateway: no provider"},
      {"deepseek", 599, "", "OpenAI stream error 599 <unknown status code>: "},
  };
  for (const auto& c : cases) {
    // The script refers to the current row, which outlives the server created in the same
    // iteration.
    LoopbackServer server(test::each_request(
        [&](const RecordedRequest&, Connection& connection) { connection.respond(c.status, {}, c.body); }));
    const ProviderHandle handle = handle_for(c.id, "OpenAICompatible", server.url("/v1"));
    auto stream = handle.stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
    ASSERT_FALSE(stream) << c.id << " " << c.status;
    EXPECT_EQ(stream.error().message, c.expected);
  }
}

// The status is 200, so the start succeeds and the trouble appears while the stream is read. An
// error document gives two failures: the provider's message with the error object in compact form,
// even if it was sent over several lines, and then the missing end marker.
TEST_F(StreamChat, AnErrorDocumentInPlaceOfEventsIsTheProvidersFailure) {
  const std::string ended = "OpenAI stream error: Stream ended before the end marker (StreamEnded)";
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> failures;
  };
  const std::vector<Case> cases = {
      {"an error document",
       R"({"error":{"code":"context_length_exceeded","message":"prompt too long"}})",
       {R"(OpenAI stream error: prompt too long (Api({"code":"context_length_exceeded","message":"prompt too long"})))",
        ended}},
      {"one written over several lines",
       "{\n  \"error\": {\n    \"message\": \"prompt too long\"\n  }\n}\n",
       {R"(OpenAI stream error: prompt too long (Api({"message":"prompt too long"})))", ended}},
      {"a document without an error is still a stream without events", R"({"id":"x","choices":[]})", {ended}},
  };
  for (const auto& c : cases) {
    LoopbackServer server(test::each_request([&](const RecordedRequest&, Connection& connection) {
      connection.respond(200, {{"Content-Type", "application/json"}}, c.body);
    }));
    const ProviderHandle handle = handle_for("openai", "OpenAI", server.url("/v1"));
    auto stream = handle.stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
    ASSERT_TRUE(stream) << c.name << ": " << stream.error().chain();
    const Drained got = drain(**stream);
    EXPECT_TRUE(got.chunks.empty()) << c.name;
    EXPECT_EQ(got.failures, c.failures) << c.name;
  }
}

// Serves every request with a content chunk of `text` and half an event, then cuts the connection.
test::Script cut_after(const std::string& text) {
  return test::each_request([text](const RecordedRequest&, Connection& connection) {
    connection.begin_event_stream();
    connection.write_event(content_chunk(text));
    // Written as a raw chunk without the blank line that ends an event, so the client is left
    // holding an incomplete event when the connection goes.
    connection.write_chunk("data: {\"id\":\"c1\",\"cho");
    connection.cut();
  });
}

// The chunk received before the cut is still delivered. The test asks for at least one failure and
// looks at the first, leaving room for further ones.
TEST_F(StreamChat, StreamCutMidEventEndsWithAFailure) {
  LoopbackServer server(cut_after("a"));
  const ProviderHandle handle = handle_for("openai", "OpenAI", server.url("/v1"));
  auto stream = handle.stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
  ASSERT_TRUE(stream) << stream.error().chain();
  const Drained got = drain(**stream);
  EXPECT_EQ(got.chunks.size(), 1u);
  ASSERT_FALSE(got.failures.empty());
  EXPECT_TRUE(got.last_was_failure);
  EXPECT_NE(got.failures.front().find("error decoding response body"), std::string::npos)
      << got.failures.front();
  // Pulling again after the end must give an empty optional at once, neither repeating the failure
  // nor waiting for data.
  EXPECT_FALSE((*stream)->next({}).has_value()) << "a finished stream stays finished";
}

// The server sends one chunk and then waits on a gate this test does not open, so the second pull
// has no data to return. The stop is requested before that pull, which keeps the test free of
// timing: the pull has to notice a token that is already stopped.
TEST_F(StreamChat, StopEndsAWaitingPullWithAFailure) {
  // Declared before the server so that it is destroyed after it, since the script refers to it.
  test::Gate never;
  LoopbackServer server(test::each_request([&](const RecordedRequest&, Connection& connection) {
    connection.begin_event_stream();
    connection.write_event(content_chunk("a"));
    connection.wait(never);
  }));
  const ProviderHandle handle = handle_for("openai", "OpenAI", server.url("/v1"));
  auto stream = handle.stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
  ASSERT_TRUE(stream) << stream.error().chain();
  auto first = (*stream)->next({});
  ASSERT_TRUE(first && first->has_value());
  std::stop_source stop;
  stop.request_stop();
  auto cancelled = (*stream)->next(stop.get_token());
  // The outer check tells that an item arrived and not the end of the stream, the inner one that
  // this item is an error.
  ASSERT_TRUE(cancelled.has_value());
  ASSERT_FALSE(cancelled->has_value());
  EXPECT_NE(cancelled->error().message.find("request cancelled"), std::string::npos)
      << cancelled->error().message;
}

// The handle is made once, outside the loop, and each stream is drained before the next one
// starts. A response read to its end frees its connection, so five requests must arrive over a
// single one.
TEST_F(StreamChat, SequentialRequestsShareOneConnection) {
  LoopbackServer server(serve_events({content_chunk("a"), finish_chunk("stop")}));
  const ProviderHandle handle = handle_for("openai-compatible", "OpenAICompatible", server.url(""));
  for (int i = 0; i < 5; ++i) {
    auto stream = handle.stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
    ASSERT_TRUE(stream) << i << ": " << stream.error().chain();
    EXPECT_EQ(drain(**stream).chunks.size(), 2u) << i;
  }
  EXPECT_EQ(server.requests().size(), 5u);
  EXPECT_EQ(server.connection_count(), 1u);
}

// The two servers listen on different ports and so are different origins, which is why the key
// must not follow the redirect. Status 307 keeps the method and the body, so the second server has
// to receive the same conversation.
TEST_F(StreamChat, CrossOriginRedirectDropsTheKey) {
  // Declared first because the script of the redirecting server asks it for its address.
  LoopbackServer other(serve_events({content_chunk("moved"), finish_chunk("stop")}));
  LoopbackServer server(test::each_request([&](const RecordedRequest&, Connection& connection) {
    connection.respond(307, {{"Location", other.url("/v1/chat/completions")}}, "");
  }));
  const ProviderHandle handle = handle_for("openai", "OpenAI", server.url("/v1"));
  auto stream = handle.stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
  ASSERT_TRUE(stream) << stream.error().chain();
  const Drained got = drain(**stream);
  ASSERT_EQ(got.chunks.size(), 2u);
  EXPECT_EQ(got.chunks[0].choices.at(0).delta.content, "moved");
  const auto landed = other.requests();
  ASSERT_EQ(landed.size(), 1u);
  // nullopt means that the header is absent, not that it was sent empty.
  EXPECT_EQ(landed[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(landed[0].body, server.requests().at(0).body);
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer sk-test");
}

// A tool is passed in, yet the body must not have the key at all, not even with an empty list. The
// target also shows that a deepseek base without a path gets no /v1 put in front.
TEST_F(StreamChat, DeepseekReasonerSendsNoTools) {
  LoopbackServer server(serve_events({content_chunk("a"), finish_chunk("stop")}));
  const ProviderHandle handle = handle_for("deepseek", "", server.url(""), "deepseek-reasoner");
  auto stream = handle.stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}},
                                   std::vector<nlohmann::json>{kToolDefinition});
  ASSERT_TRUE(stream) << stream.error().chain();
  drain(**stream);
  const auto body = nlohmann::json::parse(server.requests().at(0).body);
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_EQ(server.requests().at(0).target, "/chat/completions");
}

// The coding plan's endpoint may close its event stream before any chunk: the same conversation
// is then asked without streaming, and that answer's chunks arrive in the stream.
TEST_F(StreamChat, CodingPlanAsksAgainWholeWhenItsStreamClosesEarly) {
  // The level is global to the process, so the previous value is kept and put back once the stream
  // has been drained.
  const int previous = logging::detail::max_level.load();
  logging::detail::max_level.store(static_cast<int>(logging::Level::Debug));
  // The kinds are compared as a complete list at the end, so records left from earlier would make
  // it too long.
  test::clear_packet_log("alibaba_cloud_coding_plan");
  LoopbackServer server(test::each_request([](const RecordedRequest& request, Connection& connection) {
    // The script tells the two requests apart by their stream flag. The streamed one gets an event
    // stream that is closed properly but holds neither a chunk nor "[DONE]".
    if (nlohmann::json::parse(request.body)["stream"] == true) {
      connection.begin_event_stream();
      connection.end_chunked();
      return;
    }
    connection.respond_json(200, R"({"choices":[{"index":0,"message":{"role":"assistant","content":"Whole.",
        "tool_calls":[{"id":"call_9","type":"function","function":{"name":"core_ls","arguments":"{}"}}]},
        "finish_reason":"tool_calls"}],"usage":{"prompt_tokens":8,"completion_tokens":2}})");
  }));
  const ProviderHandle handle = handle_for("alibaba-cloud-coding-plan", "", server.url("/v1"), "qwen-test");
  auto stream = handle.stream_chat(sample_turn(), std::vector<nlohmann::json>{kToolDefinition});
  ASSERT_TRUE(stream) << stream.error().chain();
  const Drained got = drain(**stream);
  logging::detail::max_level.store(previous);
  EXPECT_EQ(got.failures, std::vector<std::string>{});
  // The whole answer is split into three chunks: the text, the tool call, and the usage, whose
  // cached figure is 0 because the answer names none.
  ASSERT_EQ(got.chunks.size(), 3u);
  EXPECT_EQ(got.chunks[0].choices.at(0).delta.content, "Whole.");
  EXPECT_EQ(got.chunks[1].choices.at(0).delta.tool_calls.value().at(0).id, "call_9");
  EXPECT_EQ(got.chunks[2].usage, (NormalizedUsage{8, 0, 2, 0, 0}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  nlohmann::json first = nlohmann::json::parse(requests[0].body);
  nlohmann::json second = nlohmann::json::parse(requests[1].body);
  EXPECT_EQ(first["stream"], true);
  EXPECT_EQ(second["stream"], false);
  // The two requests differ only in streaming.
  first.erase("stream");
  // Removed from the first body alone, so the comparison would fail if the unstreamed request
  // still carried these options.
  first.erase("stream_options");
  second.erase("stream");
  EXPECT_EQ(first, second);
  // One raw request is logged, the streamed one; the whole answer is logged as the stream's.
  EXPECT_EQ(
      test::packet_kinds("alibaba_cloud_coding_plan"),
      (std::vector<std::string>{"stream_chat request", "stream_chat raw_request", "stream_chat raw_response",
                                "stream_chat event", "stream_chat event", "stream_chat event"}));
}

// The counterpart to asking again: once a chunk has been handed out, a second request would
// deliver the beginning of the answer twice. The half event sent before the cut must not count as
// a chunk, so one chunk and one failure are expected.
TEST_F(StreamChat, CodingPlanStreamCutAfterAChunkEndsWithAFailure) {
  LoopbackServer server(cut_after("Partial"));
  const ProviderHandle handle = handle_for("alibaba-cloud-coding-plan", "", server.url("/v1"), "qwen-test");
  auto stream = handle.stream_chat(sample_turn(), std::nullopt);
  ASSERT_TRUE(stream) << stream.error().chain();
  const Drained got = drain(**stream);
  ASSERT_EQ(got.chunks.size(), 1u);
  EXPECT_EQ(got.chunks[0].choices.at(0).delta.content, "Partial");
  ASSERT_EQ(got.failures.size(), 1u) << "the cut answer is not handed on as a whole one";
  EXPECT_TRUE(got.last_was_failure);
  EXPECT_TRUE(got.failures[0].starts_with("OpenAI stream error: error decoding response body"))
      << got.failures[0];
  EXPECT_EQ(server.requests().size(), 1u) << "an answer already begun is not asked for again";
}

}  // namespace
}  // namespace libdrov::llm::models
