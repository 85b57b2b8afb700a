/*
 * Runs the Gemini provider against a loopback HTTP server and checks both directions: the requests
 * it sends, and the chunks, whole answers, errors and log records it makes of the replies.
 * gemini_handle points a provider at the server, and serve scripts a reply, choosing between a
 * whole JSON answer and event bytes in small pieces by the request's target. Errors surface at
 * different points: a refused status fails the call itself, while an error document under a
 * success status only appears as an item once the stream is read.
 */
#include "llm/models/client/gemini_provider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm/models/provider_logging.h"
#include "support/chat_fixtures.h"
#include "support/fixture_table.h"
#include "support/loopback_server.h"
#include "support/packet_log.h"
#include "unit/llm/models/client/messages_test_support.h"

namespace libdrov::llm::models::client {
namespace {

using nlohmann::json;
using test::Connection;
using test::LoopbackServer;
using test::RecordedRequest;

using GeminiProvider = testing::MessagesFixture;

std::string fixture(const std::string& name) { return libdrov::testing::read_fixture("gemini/" + name); }

// The output limit is 64 bits wide, so a test can pass 3000000000, which is more than a signed
// 32-bit field holds.
ProviderHandle gemini_handle(const std::string& base_url, std::uint64_t output_max_tokens = 8192) {
  return test::provider_handle_for("gemini", "Gemini", base_url, "gemini-test", "You are helpful.",
                                   output_max_tokens);
}

// A definition whose schema holds keywords the protocol refuses, at two depths.
const json kSchemaTool = {
    {"type", "function"},
    {"function",
     {{"name", "core_grep"},
      {"description", "Search file contents"},
      {"parameters",
       {{"$schema", "http://json-schema.org/draft-07/schema#"},
        {"type", "object"},
        {"additionalProperties", false},
        {"required", {"pattern"}},
        {"properties",
         {{"pattern", {{"type", "string"}}},
          {"options", {{"type", "object"}, {"additionalProperties", {{"type", "boolean"}}}}}}}}}}}};

// Serves every streamed request with `body` in pieces of `piece` bytes, and answers a whole
// request with `whole`.
test::Script serve(std::string body, std::string whole = "{}", std::size_t piece = 7) {
  // The handler copies body, whole and piece, because it runs after this function has returned.
  return test::each_request([=](const RecordedRequest& request, Connection& connection) {
    // A streaming target contains :streamGenerateContent, which does not match here because the
    // colon must stand directly before a lower-case g, so streams fall through to the chunked
    // reply.
    if (request.target.find(":generateContent") != std::string::npos) {
      connection.respond_json(200, whole);
      return;
    }
    connection.begin_chunked(200, {{"Content-Type", "text/event-stream"}});
    // The cuts ignore line and event borders, so the decoder has to join the pieces itself: a body
    // of 20 bytes goes out as 7, 7 and 6. An empty body writes no piece and the stream simply
    // ends.
    for (std::size_t at = 0; at < body.size(); at += piece) connection.write_chunk(body.substr(at, piece));
    connection.end_chunked();
  });
}

TEST_F(GeminiProvider, BothCallsSendTheGoldenBodyWithTheKeyHeader) {
  LoopbackServer server(serve(R"(data: {"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})"
                              "\n\n"));
  const ProviderHandle handle = gemini_handle(server.url(""));
  // Streaming goes first and chat second, which settles which recorded request is which below. The
  // second tool brings the refused schema keywords into the body that is compared.
  auto stream =
      handle.stream_chat(test::sample_turn(), std::vector<json>{test::kToolDefinition, kSchemaTool});
  ASSERT_TRUE(stream) << stream.error().chain();
  // Reads the stream to its end before chat starts; what the items hold does not matter here.
  while ((*stream)->next({})) {
  }
  auto answer = handle.chat(test::sample_turn(), std::vector<json>{test::kToolDefinition, kSchemaTool});
  ASSERT_TRUE(answer) << answer.error().chain();

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/models/gemini-test:streamGenerateContent?alt=sse");
  EXPECT_EQ(requests[1].target, "/models/gemini-test:generateContent");
  for (const RecordedRequest& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("x-goog-api-key"), "sk-test");
    // The absence of these two headers is part of what is fixed, so a default added by the HTTP
    // layer would show up here.
    EXPECT_EQ(request.header("Authorization"), std::nullopt);
    EXPECT_EQ(request.header("User-Agent"), std::nullopt);
    // The fixture file ends with a newline that the sent body lacks. Comparing text and not parsed
    // JSON fixes key order and number format too, and one fixture for both requests means that
    // streaming may change the target but not the body.
    EXPECT_EQ(request.body + "\n", fixture("request.json"));
  }
}

TEST_F(GeminiProvider, ARedirectToAnotherOriginGetsNoKey) {
  LoopbackServer other(serve(R"(data: {"candidates":[{"content":{"parts":[{"text":"moved"}]}}]})"
                             "\n\n"));
  // The handler refers to other, which is declared first because locals are destroyed in reverse
  // order, so it outlives this server. Status 307 has the client repeat the POST with its body at
  // the new address, which is another port and therefore another origin.
  LoopbackServer server(test::each_request([&](const RecordedRequest& request, Connection& connection) {
    connection.respond(307, {{"Location", other.url(request.target)}}, "");
  }));
  const ProviderHandle handle = gemini_handle(server.url(""));
  auto stream = handle.stream_chat(test::sample_turn(), std::nullopt);
  ASSERT_TRUE(stream) << stream.error().chain();
  auto first = (*stream)->next({});
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ((*first)->choices.at(0).delta.content, "moved");
  // Without this check the missing header at the second server would prove little, since the key
  // might not have been sent at all.
  EXPECT_EQ(server.requests().at(0).header("x-goog-api-key"), "sk-test");
  const auto landed = other.requests();
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].header("x-goog-api-key"), std::nullopt);
}

TEST_F(GeminiProvider, TheOutputLimitIsCappedAndAnUndescribedToolFailsBeforeSending) {
  LoopbackServer server(serve(""));
  auto stream = gemini_handle(server.url(""), 3000000000)
                    .stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
  ASSERT_TRUE(stream) << stream.error().chain();
  // The limit of 3000000000 is lowered to 2147483647, the largest signed 32-bit number, and is
  // neither wrapped nor rejected.
  EXPECT_EQ(json::parse(server.requests().at(0).body)["generationConfig"],
            json::parse(R"({"temperature":0.7,"topP":0.9,"maxOutputTokens":2147483647})"));

  // The function has a name but no description, so it cannot be turned into a declaration, and
  // both calls must report that as their outermost message.
  const std::vector<json> undescribed = {{{"type", "function"}, {"function", {{"name", "core_ls"}}}}};
  for (bool streamed : {true, false}) {
    const ProviderHandle handle = gemini_handle(server.url(""));
    const std::string message = streamed ? handle.stream_chat({}, undescribed).error().message
                                         : handle.chat({}, undescribed).error().message;
    EXPECT_EQ(message, "Failed to deserialize FunctionDeclaration from tool.function");
  }
  // The one request is the capped stream above; neither of the failing calls reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

// tests/support/gemini_oracle.mjs wrote what npm's @google/genai reads from the same bodies,
// served in pieces of the same size.
TEST_F(GeminiProvider, StreamsReadAsTheGenaiClientReadsThem) {
  const json corpus = json::parse(fixture("streams.json"));
  const json expected = json::parse(fixture("streams_expected.json"));
  // Rows are paired by position, so a difference in length has to stop the test before
  // expected[row] runs past the end.
  ASSERT_EQ(corpus.size(), expected.size());
  for (std::size_t row = 0; row < corpus.size(); ++row) {
    const std::string name = corpus[row]["name"];
    LoopbackServer server(serve(corpus[row]["body"]));
    auto stream =
        gemini_handle(server.url("")).stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
    ASSERT_TRUE(stream) << name << ": " << stream.error().chain();
    const json& want = expected[row];
    std::string text;
    std::string thoughts;
    json calls = json::array();
    std::optional<std::string> finish;
    std::optional<NormalizedUsage> usage;
    bool failed = false;
    // The loop goes on after a failure, so text that came before it is still compared with the
    // expected row, as is anything that follows.
    while (auto item = (*stream)->next({})) {
      if (!*item) {
        failed = true;
        continue;
      }
      for (const ChatChunkChoice& choice : (*item)->choices) {
        text += choice.delta.content.value_or("");
        thoughts += choice.delta.reasoning_content.value_or("");
        for (const ChatChunkToolCall& call :
             choice.delta.tool_calls.value_or(std::vector<ChatChunkToolCall>{})) {
          // The index counts across the whole stream and not within a chunk: it must equal the
          // number of calls gathered so far, so if one chunk brings calls 0 and 1, the next call
          // must be 2.
          EXPECT_EQ(call.index, calls.size()) << name << ": each call has an index of its own";
          // Arguments arrive as JSON text and are parsed, so key order and spacing make no
          // difference to the comparison.
          calls.push_back({{"name", *call.function->name}, {"args", json::parse(*call.function->arguments)}});
        }
        // A later finish reason replaces an earlier one, and usage below works the same way: the
        // figures are taken from the last chunk that has them and are not added up.
        if (choice.finish_reason) finish = choice.finish_reason;
      }
      if ((*item)->usage) usage = (*item)->usage;
    }
    EXPECT_EQ(text, want["text"]) << name;
    EXPECT_EQ(thoughts, want["thoughts"]) << name;
    EXPECT_EQ(calls, want["function_calls"]) << name;
    // A row without a failed member is expected to succeed. The finish reason and usage below are
    // compared only where the expected row has them.
    EXPECT_EQ(failed, want.value("failed", false)) << name;
    if (want.contains("finish_reason")) {
      // The expected row holds Gemini's own name for the reason, so it goes through the provider's
      // mapping first; the next test pins one result of that mapping, MAX_TOKENS to length.
      EXPECT_EQ(finish, gemini_finish_reason(want["finish_reason"])) << name;
    }
    if (want.contains("usage")) {
      // A count missing from the expected usage is taken as 0, and the fifth figure, cache
      // creation, is expected to be 0 whatever the row says.
      const json& u = want["usage"];
      EXPECT_EQ(usage,
                (NormalizedUsage{u.value("promptTokenCount", 0u), u.value("cachedContentTokenCount", 0u),
                                 u.value("candidatesTokenCount", 0u), u.value("thoughtsTokenCount", 0u), 0}))
          << name;
    }
  }
}

TEST_F(GeminiProvider, ChatConvertsTheAnswerAndLogsEachStep) {
  // The level is global and must be set before the call for the steps to be logged; clearing the
  // log keeps records of earlier tests out of the exact list checked below.
  logging::detail::max_level.store(static_cast<int>(logging::Level::Debug));
  test::clear_packet_log("gemini");
  LoopbackServer server(
      serve("", R"({"candidates":[{"content":{"role":"model","parts":[{"text":"plan","thought":true},
      {"text":"Hel"},{"text":"lo"},{"functionCall":{"name":"core_ls","args":{"path":"."}}},
      {"functionCall":{"name":"core_ls","args":{"path":"src"}}}]},"finishReason":"MAX_TOKENS"}],
      "usageMetadata":{"promptTokenCount":11,"candidatesTokenCount":5}})"));
  auto answer = gemini_handle(server.url("")).chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
  ASSERT_TRUE(answer) << answer.error().chain();
  // The parts Hel and lo are joined into content, while the part marked as a thought goes to
  // reasoning_content. The two calls to the same function are told apart by the indexes 0 and 1
  // and carry no id. Counts that usageMetadata does not give become 0.
  EXPECT_EQ(*answer, json::parse(R"({"choices":[{"finish_reason":"length","message":{"content":"Hello",
      "reasoning_content":"plan","role":"assistant","tool_calls":[
      {"function":{"arguments":"{\"path\":\".\"}","name":"core_ls"},"index":0,"type":"function"},
      {"function":{"arguments":"{\"path\":\"src\"}","name":"core_ls"},"index":1,"type":"function"}]}}],
      "usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":11,"output_thinking_tokens":0,
      "output_tokens":5}})"));
  EXPECT_EQ(test::packet_kinds("gemini"), (std::vector<std::string>{"chat request", "chat raw_request",
                                                                    "chat raw_response", "chat response"}));
  // Position 1 is the chat raw_request of the list just compared. The record is a const json,
  // where operator[] needs the key to exist, so a call without tools must still log that member,
  // as null.
  const json raw_request = test::packet_records("gemini").at(1)["payload"];
  EXPECT_EQ(raw_request["system_instruction"], "You are helpful.");
  EXPECT_EQ(raw_request["tools"], nullptr);
  EXPECT_EQ(raw_request["contents"], json::parse(R"([{"parts":[{"text":"hi"}],"role":"user"}])"));
}

TEST_F(GeminiProvider, AnErrorStatusFailsTheCallWithTheClientsFailureAsCause) {
  logging::detail::max_level.store(static_cast<int>(logging::Level::Debug));
  test::clear_packet_log("gemini");
  LoopbackServer server(test::each_request([](const RecordedRequest&, Connection& connection) {
    connection.respond_json(
        429,
        R"({"error":{"code":429,"message":"Resource has been exhausted","status":"RESOURCE_EXHAUSTED"}})");
  }));
  auto stream =
      gemini_handle(server.url("")).stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
  ASSERT_FALSE(stream);
  // The outer message names only the step that failed; the status and the provider's text sit in
  // the cause, which chain() includes.
  EXPECT_EQ(stream.error().message, "Failed to start Gemini stream");
  EXPECT_NE(
      stream.error().chain().find("Gemini API error 429 Too Many Requests: Resource has been exhausted"),
      std::string::npos)
      << stream.error().chain();
  auto answer = gemini_handle(server.url("")).chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Failed to execute Gemini chat");
  EXPECT_NE(answer.error().chain().find("Gemini API error 429"), std::string::npos);
  // Both calls were refused, yet one entry is expected: chat leaves a record with the direction
  // error, and the failed start of the stream does not.
  std::vector<std::string> errors;
  for (const json& record : test::packet_records("gemini")) {
    if (record["direction"] == "error") errors.push_back(record["payload"]["message"]);
  }
  EXPECT_EQ(errors, std::vector<std::string>{"Failed to execute Gemini chat"});
}

// A refusal may come with a success status, its error a JSON document in place of events: the
// stream fails with it instead of ending as an answer without any text.
TEST_F(GeminiProvider, AnErrorDocumentInPlaceOfEventsFailsTheStream) {
  LoopbackServer server(test::each_request([](const RecordedRequest&, Connection& connection) {
    connection.respond_json(
        200, R"({"error":{"code":400,"message":"API key not valid","status":"INVALID_ARGUMENT"}})");
  }));
  auto stream =
      gemini_handle(server.url("")).stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
  // The success status lets the call itself succeed, so the failure can only show once the stream
  // is read.
  ASSERT_TRUE(stream) << stream.error().chain();
  std::vector<std::string> items;
  while (auto item = (*stream)->next({})) items.push_back(*item ? "chunk" : item->error().message);
  // Exactly one item and then the end: no empty chunk comes before the error, and the error is not
  // repeated after it.
  EXPECT_EQ(items, std::vector<std::string>{"Gemini stream error: Gemini API error: API key not valid"});
}

}  // namespace
}  // namespace libdrov::llm::models::client
