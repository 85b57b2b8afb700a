#include "llm/models/client/ollama_provider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm/models/provider_logging.h"
#include "support/chat_fixtures.h"
#include "support/chunk_json.h"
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

using OllamaProvider = testing::MessagesFixture;

std::string fixture(const std::string& name) { return libdrov::testing::read_fixture("ollama/" + name); }

ProviderHandle ollama_handle(const std::string& base_url) {
  return test::provider_handle_for("ollama", "Ollama", base_url, "llama3.1");
}

// Serves every request with `body` as a chunked answer, one write per piece.
test::Script serve_pieces(std::vector<std::string> pieces, int status = 200) {
  return test::each_request([pieces, status](const RecordedRequest&, Connection& connection) {
    connection.begin_chunked(status, {{"Content-Type", "application/x-ndjson"}});
    for (const std::string& piece : pieces) connection.write_chunk(piece);
    connection.end_chunked();
  });
}

struct Drained {
  std::vector<json> chunks;
  std::vector<std::string> failures;
};

Drained drain(ChatChunkStream& stream) {
  Drained out;
  while (auto item = stream.next({})) {
    if (*item) {
      out.chunks.push_back(test::sparse_json(**item));
    } else {
      out.failures.push_back(item->error().message);
    }
  }
  return out;
}

TEST_F(OllamaProvider, BothCallsSendTheGoldenBodyWithoutAuthorisation) {
  LoopbackServer server(test::each_request([](const RecordedRequest& request, Connection& connection) {
    if (json::parse(request.body)["stream"] == true) {
      connection.begin_chunked(200, {{"Content-Type", "application/x-ndjson"}});
      connection.write_chunk(R"({"done":true,"done_reason":"stop"})"
                             "\n");
      connection.end_chunked();
    } else {
      connection.respond_json(200, R"({"message":{"role":"assistant","content":"ok"},"done":true})");
    }
  }));
  const ProviderHandle handle = ollama_handle(server.url("//"));
  auto stream = handle.stream_chat(test::sample_turn(), std::vector<json>{test::kToolDefinition});
  ASSERT_TRUE(stream) << stream.error().chain();
  drain(**stream);
  auto answer = handle.chat(test::sample_turn(), std::vector<json>{test::kToolDefinition});
  ASSERT_TRUE(answer) << answer.error().chain();

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string golden = fixture("request.json");
  for (const RecordedRequest& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/chat");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), std::nullopt);
  }
  EXPECT_EQ(requests[0].body + "\n", golden);
  json whole = json::parse(golden);
  whole["stream"] = false;
  EXPECT_EQ(json::parse(requests[1].body), whole);
}

// Lines and a two-byte character cut across writes, a call on each of two lines, the figures
// repeated, and a stop for length.
const std::vector<std::string> kSplitBody = {
    R"({"model":"llama3.1","message":{"role":"assistant","content":"H)"
    "\xC3",
    "\xA9"
    R"(llo"},"done":false})"
    "\n"
    R"({"message":{"role":"assistant","content":"","tool_calls":[{"function":{"name":"core_ls","argum)",
    R"(ents":{"path":"."}}}]},"done":false})"
    "\n",
    R"({"message":{"role":"assistant","content":"","tool_calls":[{"function":{"name":"core_view","arguments":{"file_path":"a"}}}]},"prompt_eval_count":7,"eval_count":1})"
    "\n"
    R"({"done":true,"done_reason":"length","prompt_eval_count":7,"eval_count":1})",
    "\n"};

TEST_F(OllamaProvider, StreamedLinesSplitAcrossReadsDecodeWhole) {
  LoopbackServer server(serve_pieces(kSplitBody));
  auto stream =
      ollama_handle(server.url("")).stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
  ASSERT_TRUE(stream) << stream.error().chain();
  const Drained got = drain(**stream);
  EXPECT_EQ(got.failures, std::vector<std::string>{});
  const std::vector<json> expected = {
      json::parse(R"({"choices":[{"delta":{"content":"H\u00e9llo"}}]})"),
      json::parse(
          R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"{\"path\":\".\"}","name":"core_ls"},"id":"call_0","index":0,"type":"function"}]}}]})"),
      json::parse(
          R"({"usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":7,"output_thinking_tokens":0,"output_tokens":1}})"),
      json::parse(
          R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"{\"file_path\":\"a\"}","name":"core_view"},"id":"call_1","index":1,"type":"function"}]}}]})"),
      json::parse(R"({"choices":[{"delta":{"content":""},"finish_reason":"length"}]})"),
  };
  EXPECT_EQ(got.chunks, expected);
}

// tests/support/ollama_oracle.mjs wrote what npm's ollama client reads from the same bodies, served
// in pieces of the same size.
TEST_F(OllamaProvider, StreamsReadAsTheOllamaClientReadsThem) {
  constexpr std::size_t kPieceBytes = 5;
  const json corpus = json::parse(fixture("streams.json"));
  const json expected = json::parse(fixture("streams_expected.json"));
  ASSERT_EQ(corpus.size(), expected.size());
  for (std::size_t row = 0; row < corpus.size(); ++row) {
    const std::string name = corpus[row]["name"];
    const std::string body = corpus[row]["body"];
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < body.size(); at += kPieceBytes)
      pieces.push_back(body.substr(at, kPieceBytes));
    LoopbackServer server(serve_pieces(pieces));
    auto stream =
        ollama_handle(server.url("")).stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
    ASSERT_TRUE(stream) << name << ": " << stream.error().chain();
    json got = {{"name", name}, {"content", ""}, {"tool_calls", json::array()}};
    std::optional<std::string> finish;
    while (auto item = (*stream)->next({})) {
      if (!*item) {
        const std::string text = item->error().message;
        got["error"] = text.starts_with("Ollama stream error: ") ? text.substr(21) : text;
        continue;
      }
      for (const ChatChunkChoice& choice : (*item)->choices) {
        if (choice.delta.content) got["content"] = got["content"].get<std::string>() + *choice.delta.content;
        for (const ChatChunkToolCall& call :
             choice.delta.tool_calls.value_or(std::vector<ChatChunkToolCall>{})) {
          // Each call comes whole under an index of its own.
          EXPECT_EQ(call.index, got["tool_calls"].size()) << name;
          got["tool_calls"].push_back(
              {{"name", *call.function->name}, {"arguments", json::parse(*call.function->arguments)}});
        }
        if (choice.finish_reason) finish = choice.finish_reason;
      }
      if ((*item)->usage) {
        got["prompt_eval_count"] = (*item)->usage->input_tokens;
        got["eval_count"] = (*item)->usage->output_tokens;
      }
    }
    if (finish) got["done_reason"] = *finish;
    EXPECT_EQ(got, expected[row]) << name;
  }
}

TEST_F(OllamaProvider, FailuresOfTheAnswerAreTheStreamsOrTheStartsOwn) {
  logging::detail::max_level.store(static_cast<int>(logging::Level::Debug));
  test::clear_packet_log("ollama");
  {
    LoopbackServer server(serve_pieces({R"({"message":{"content":"a"}})"
                                        "\n"
                                        R"({"error":"out of memory"})"
                                        "\n"}));
    auto stream =
        ollama_handle(server.url("")).stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
    ASSERT_TRUE(stream) << stream.error().chain();
    const Drained got = drain(**stream);
    EXPECT_EQ(got.chunks.size(), 1u);
    EXPECT_EQ(got.failures, std::vector<std::string>{"Ollama stream error: out of memory"});
  }
  {
    // The report that ends a stream also fails a whole answer, although its status is a success.
    LoopbackServer server(test::each_request([](const RecordedRequest&, Connection& connection) {
      connection.respond_json(200, R"({"error":"out of memory"})");
    }));
    auto answer = ollama_handle(server.url("")).chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, R"(Ollama error 200 OK: {"error":"out of memory"})");
  }
  // The head promises more body than comes: the body cannot be read.
  LoopbackServer broken(test::each_request([](const RecordedRequest&, Connection& connection) {
    connection.write(test::status_line(502) + "Content-Length: 100\r\n\r\n{\"err");
    connection.cut();
  }));
  auto stream =
      ollama_handle(broken.url("")).stream_chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().message, "Ollama error 502 Bad Gateway: ");
  auto answer = ollama_handle(broken.url("")).chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Ollama error 502 Bad Gateway: ");

  // The streamed call logs the status failure once; the whole-answer call in the arm and at its end.
  std::vector<std::string> errors;
  for (const json& record : test::packet_records("ollama")) {
    if (record["direction"] == "error")
      errors.push_back(record["operation"].get<std::string>() + " " +
                       record["payload"]["message"].get<std::string>());
  }
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "stream_chat Ollama stream error: out of memory",
                        R"(chat Ollama error 200 OK: {"error":"out of memory"})",
                        R"(chat Ollama error 200 OK: {"error":"out of memory"})",
                        "stream_chat Ollama error 502 Bad Gateway: ", "chat Ollama error 502 Bad Gateway: ",
                        "chat Ollama error 502 Bad Gateway: "}));
}

TEST_F(OllamaProvider, ChatReturnsTheConvertedAnswerAndLogsEachStep) {
  logging::detail::max_level.store(static_cast<int>(logging::Level::Debug));
  test::clear_packet_log("ollama");
  LoopbackServer server(test::each_request([](const RecordedRequest&, Connection& connection) {
    connection.respond_json(200, R"({"model":"llama3.1","message":{"role":"assistant","content":"Done.",
        "tool_calls":[{"function":{"name":"core_ls","arguments":{"path":"."}}}]},"done":true,
        "prompt_eval_count":30,"eval_count":4})");
  }));
  auto answer = ollama_handle(server.url("")).chat({{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt);
  ASSERT_TRUE(answer) << answer.error().chain();
  EXPECT_EQ(*answer, json::parse(R"({"choices":[{"finish_reason":"tool_calls","message":{"content":"Done.",
      "role":"assistant","tool_calls":[{"function":{"arguments":"{\"path\":\".\"}","name":"core_ls"},"id":"call_0",
      "index":0,"type":"function"}]}}],"usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,
      "input_tokens":30,"output_thinking_tokens":0,"output_tokens":4}})"));
  EXPECT_EQ(test::packet_kinds("ollama"), (std::vector<std::string>{"chat request", "chat raw_request",
                                                                    "chat raw_response", "chat response"}));
  EXPECT_EQ(test::packet_records("ollama").at(1)["payload"]["stream"], false);
}

}  // namespace
}  // namespace libdrov::llm::models::client
