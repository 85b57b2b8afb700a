/*
 * Drives the coding plan stream decoder from scripted events and checks the exact sequence of
 * items it yields. One test covers mainly streams that deliver chunks, including those cut short;
 * the other covers streams that yield no usable chunk, where a kept request is sent without
 * streaming to a loopback server. Both go through pull_all, which builds the decoder, drains it
 * and flattens chunks and errors into strings, so order matters as much as content. Tool calls
 * embedded in the text as a tagged block are expected as a separate chunk after that text.
 */
#include "llm/models/client/coding_plan_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json/write.h"
#include "llm/models/client/openai_request.h"
#include "support/chunk_json.h"
#include "support/loopback_server.h"
#include "support/scripted_source.h"

namespace libdrov::llm::models::client {
namespace {

using nlohmann::json;
using test::Connection;
using test::LoopbackServer;
using test::RecordedRequest;

using test::ScriptedSource;

// The event has no usage member, yet the matching expectation from streamed carries five zeros:
// the decoder fills in usage on streamed chunks.
std::string content_event(const std::string& text) {
  return json{{"id", "r1"},
              {"choices", {{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", nullptr}}}}}
      .dump();
}

// Valid JSON but with no choices member, so the decoder drops it and does not count it as data; an
// empty choices array would count.
const std::string kNoChoices = R"({"id":"r1","object":"chat.completion.chunk","usage":null})";
const std::string kBlock =
    "<agent_tool_calls_json>[{\"id\":\"b1\",\"name\":\"core_grep\",\"arguments\":{\"pattern\":\"x\"}}]"
    "</agent_tool_calls_json>";

// Each item as its sparse JSON without the chunk id, or "ERR {text}".
std::vector<std::string> pull_all(std::vector<std::string> script, CodingPlanFallback fallback) {
  // Script entries are event data in order; one starting with !error reaches the decoder as a
  // transport failure with the rest as its text. A script that runs out without [DONE] plays the
  // part of a closed connection.
  auto stream = coding_plan_stream_decoder(std::make_unique<ScriptedSource>(std::move(script)),
                                           stream_decoder_options("alibaba_cloud_coding_plan"), "qwen-test",
                                           std::move(fallback));
  std::vector<std::string> out;
  // A failure is an item like the chunks are. Only an empty result ends the loop, since chunks may
  // follow an error, as in the row with the undecodable event.
  while (auto item = stream->next({})) {
    if (!*item) {
      out.push_back("ERR " + item->error().message);
      continue;
    }
    json sparse = test::sparse_json(**item);
    sparse.erase("id");
    out.push_back(sparse.dump());
  }
  // Asking once more after the end would catch a decoder that repeats its closing tool calls or
  // starts over.
  EXPECT_FALSE(stream->next({}).has_value()) << "a finished stream stays finished";
  return out;
}

// The expected form of text taken from the whole answer, where usage comes as a chunk of its own;
// streamed below is the counterpart for events.
std::string content(const std::string& text) {
  return json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump();
}

const std::string kZeroUsage =
    R"("usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":0,"output_thinking_tokens":0,"output_tokens":0})";

// json(text).dump() quotes and escapes the text, which is needed because kBlock itself contains
// double quotes.
std::string streamed(const std::string& text) {
  return R"({"choices":[{"delta":{"content":)" + json(text).dump() + "}}]," + kZeroUsage + "}";
}

// Keeps a request built with its last argument false, for the decoder to send if the stream gives
// nothing; the fallback test then finds stream set to false in the body.
CodingPlanFallback fallback_to(const LoopbackServer& server) {
  ChatCompletionsSettings settings;
  settings.model = "qwen-test";
  auto request = build_chat_request(settings, {{OpenAiRole::User, "hi", {}, {}, {}}}, std::nullopt, false);
  return {std::make_shared<const OpenAiClient>(server.url("/v1"), "sk", base::http::Client()),
          std::move(*request)};
}

test::Script answer_with(int status, std::string body) {
  // Status and body are captured by value because the handler runs after this function has
  // returned.
  return test::each_request([status, body](const RecordedRequest&, Connection& connection) {
    connection.respond(status, {{"Content-Type", "application/json"}}, body);
  });
}

TEST(CodingPlanStream, StreamedChunksPassAndEarlyEndsAfterDataAreQuiet) {
  struct Case {
    std::string name;
    std::vector<std::string> script;
    std::vector<std::string> items;
  };
  // Once a choices array has arrived, closing without [DONE] is no error. A transport failure
  // still is one, but the block gathered so far becomes calls after it: first the text, then the
  // error, then the call with index 0.
  const std::vector<Case> cases = {
      {"the end marker without chunks: nothing, and no fallback", {"[DONE]"}, {}},
      {"chunks without choices are skipped",
       {kNoChoices, content_event("a"), kNoChoices, "[DONE]"},
       {streamed("a")}},
      {"an empty choice list is a chunk, so an early end after it is quiet",
       {R"({"choices":[]})"},
       {"{" + kZeroUsage + "}"}},
      {"a closed stream after data ends quietly, with the block as calls",
       {content_event("See. " + kBlock)},
       {streamed("See. " + kBlock),
        R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"{\"pattern\":\"x\"}","name":"core_grep"},"id":"b1","index":0,"type":"function"}]}}]})"}},
      {"a broken connection after data is a cut answer, not an end; the block still becomes calls",
       {content_event("a " + kBlock), "!error decoding response body: connection reset"},
       {streamed("a " + kBlock),
        "ERR OpenAI stream error: error decoding response body: connection reset (Transport(error decoding "
        "response body: connection reset))",
        R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"{\"pattern\":\"x\"}","name":"core_grep"},"id":"b1","index":0,"type":"function"}]}}]})"}},
      {"an undecodable chunk is a failure and the stream goes on",
       {content_event("a"), "{not json", content_event("b"), "[DONE]"},
       {streamed("a"),
        "ERR OpenAI stream error: failed to decode stream event: key must be a string at line 1 column 2 "
        "(Decode(key must be a string at line 1 column 2, data: {not json))",
        streamed("b")}},
      {"a provider's error event is its failure, not a chunk without choices to skip",
       {content_event("a"), R"({"error":{"code":"Throttling","message":"quota exceeded"}})"},
       {streamed("a"),
        R"(ERR OpenAI stream error: quota exceeded (Api({"code":"Throttling","message":"quota exceeded"})))"}},
      {"nothing seen and no request kept: the failure says why",
       {kNoChoices},
       {"ERR OpenAI stream ended before any valid choices for model 'qwen-test'. This usually means the "
        "model/endpoint is not stream-compatible or the model is unavailable on this endpoint."}},
  };
  // The empty fallback holds no request, so nothing can be asked again. A lone [DONE] then gives
  // no items at all, while a stream that closes without it gives the error naming the model.
  for (const auto& c : cases) EXPECT_EQ(pull_all(c.script, {}), c.items) << c.name;
}

TEST(CodingPlanStream, AStreamThatGivesNothingIsAskedAgainWhole) {
  struct Case {
    std::string name;
    int status;
    std::string answer;
    std::vector<std::string> items;
  };
  // In the first row call_a takes index 0, and the call lacking id and arguments takes index 1
  // with the id unknown and arguments {}. The block in the text comes last and gets index 2;
  // starting again at 0 would make it collide with call_a. The prompt, completion and cached
  // counts 10, 3 and 4 become input, output and cached input.
  const std::vector<Case> cases = {
      {"text, calls and usage; a block in the text comes after the answer's calls",
       200,
       json{{"choices",
             {{{"index", 0},
               {"message",
                {{"role", "assistant"},
                 {"content", "Here. " + kBlock},
                 {"tool_calls",
                  {{{"id", "call_a"},
                    {"type", "function"},
                    {"function", {{"name", "core_ls"}, {"arguments", "{}"}}}},
                   {{"type", "function"}, {"function", {{"name", "core_view"}}}}}}}},
               {"finish_reason", "tool_calls"}}}},
            {"usage",
             {{"prompt_tokens", 10},
              {"completion_tokens", 3},
              {"prompt_tokens_details", {{"cached_tokens", 4}}}}}}
           .dump(),
       {content("Here. " + kBlock),
        R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"{}","name":"core_ls"},"id":"call_a","index":0,"type":"function"},)"
        R"({"function":{"arguments":"{}","name":"core_view"},"id":"unknown","index":1,"type":"function"}]}}]})",
        R"({"usage":{"cache_creation_input_tokens":0,"input_cached_tokens":4,"input_tokens":10,"output_thinking_tokens":0,"output_tokens":3}})",
        R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"{\"pattern\":\"x\"}","name":"core_grep"},"id":"b1","index":2,"type":"function"}]}}]})"}},
      {"an empty answer without usage gives the usage alone",
       200,
       R"({"choices":[{"index":0,"message":{"role":"assistant","content":""},"finish_reason":"stop"}],"usage":null})",
       {"{" + kZeroUsage + "}"}},
      {"a fallback refused under a success status says why",
       200,
       R"({"error":{"message":"quota exceeded"}})",
       {"ERR OpenAI stream ended before any valid choices for model 'qwen-test', and non-stream fallback "
        "failed: OpenAI chat error 200 OK: quota exceeded"}},
      {"a failed fallback says so",
       503,
       R"({"error":{"message":"overloaded"}})",
       {"ERR OpenAI stream ended before any valid choices for model 'qwen-test', and non-stream fallback "
        "failed: "
        "OpenAI chat error 503 Service Unavailable: overloaded"}},
  };
  for (const auto& c : cases) {
    // Each answer is tried after a quiet close and after a broken connection, since both must lead
    // to the same fallback and the same items; the transport error itself does not appear among
    // them.
    for (const std::string& close : {std::string(), std::string("!error decoding response body: cut")}) {
      // A new server for each run keeps the request count below to that run alone.
      LoopbackServer server(answer_with(c.status, c.answer));
      std::vector<std::string> script = {kNoChoices};
      if (!close.empty()) script.push_back(close);
      EXPECT_EQ(pull_all(script, fallback_to(server)), c.items) << c.name << (close.empty() ? "" : " (cut)");
      // Read after the stream has been drained and asked once more, so a repeated fallback would
      // show in the count.
      const auto requests = server.requests();
      ASSERT_EQ(requests.size(), 1u) << c.name << ": the fallback is sent once";
      EXPECT_EQ(json::parse(requests[0].body)["stream"], false);
    }
  }
}

}  // namespace
}  // namespace libdrov::llm::models::client
