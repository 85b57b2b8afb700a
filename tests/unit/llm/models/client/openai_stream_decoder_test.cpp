/*
 * Feeds scripted event payloads to OpenAiChunkStream and compares what comes out, item by item,
 * with expected lines of text. ScriptedSource hands the strings over in order. The stream decodes
 * each one into a chunk or a failure, and at the end may add tool calls it found written inside
 * the answer text. Two readers flatten the items into lines: one gets a fresh chunk per pull, the
 * other reuses a spare one. The builders for events and chunks differ only in their text, so a
 * mismatch points at the decoding. Expected strings are compared byte for byte, key order
 * included.
 */
#include "llm/models/client/openai_stream_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json/write.h"
#include "support/scripted_source.h"

namespace libdrov::llm::models::client {
namespace {

using test::ScriptedSource;

// Every item of the stream as a line: the chunk's JSON or "ERR " and the failure; then "END",
// pulled twice to show that a finished stream stays finished.
std::vector<std::string> pull_all(std::vector<std::string> script, StreamDecoderOptions options) {
  // The stream owns the source, and a new one is built per call, so gathered text, call numbers
  // and the finished state do not carry over from one script to the next.
  OpenAiChunkStream stream(std::make_unique<ScriptedSource>(std::move(script)), std::move(options));
  std::vector<std::string> out;
  std::stop_source stop;
  // The bound keeps a stream that never finishes from hanging the test: after 100 items the loop
  // gives up, and the last pull then adds "MORE" where "END" is expected.
  for (int guard = 0; guard < 100; ++guard) {
    auto item = stream.next(stop.get_token());
    if (!item) break;
    // An empty item means the end, while a failure is an ordinary item and the loop goes on after
    // it. The first * opens the optional, the second the result that holds the chunk.
    out.push_back(*item ? base::json::write(to_json(**item)) : "ERR " + item->error().message);
  }
  out.push_back(stream.next(stop.get_token()) ? "MORE" : "END");
  return out;
}

// The same lines from chunks read in place, where each chunk reuses the room of the one before.
std::vector<std::string> pull_all_in_place(std::vector<std::string> script, StreamDecoderOptions options) {
  OpenAiChunkStream stream(std::make_unique<ScriptedSource>(std::move(script)), std::move(options));
  std::vector<std::string> out;
  std::stop_source stop;
  // Declared outside the loop so that one chunk's strings and lists are still there when the next
  // is decoded; a member left over from an earlier chunk would show up in the output.
  ChatChunk spare;
  for (int guard = 0; guard < 100; ++guard) {
    auto item = stream.next_in_place(spare, stop.get_token());
    if (!item) break;
    // Written out at once, before the next pull can overwrite the chunk. The third * is needed
    // because the result here refers to a chunk instead of holding one.
    out.push_back(*item ? base::json::write(to_json(***item)) : "ERR " + item->error().message);
  }
  out.push_back(stream.next_in_place(spare, stop.get_token()) ? "MORE" : "END");
  return out;
}

// An event with fixed members and the given text, so that events in a row differ in nothing else.
// The extra braces around the choice make "choices" a list of one; with one pair fewer it would
// become an object, which the parser refuses.
std::string content_event(const std::string& text) {
  return base::json::write(nlohmann::json{
      {"id", "r1"},
      {"object", "chat.completion.chunk"},
      {"created", 7},
      {"model", "m"},
      {"choices", {{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", nullptr}}}}});
}

// The chunk the decoder delivers for content_event(text): every modelled member, usage zeros.
std::string content_chunk(const std::string& text) {
  // The text goes through the JSON writer, so quotes in it come out escaped just as in the
  // decoder's output. The rest is literal: keys stand in alphabetical order, the order
  // nlohmann::json keeps them in, and members absent from the event are null.
  return R"({"choices":[{"delta":{"content":)" + base::json::write(nlohmann::json(text)) +
         R"(,"function_call":null,"refusal":null,"role":null,"tool_calls":null},"finish_reason":null,"index":0,"logprobs":null}],)"
         R"("created":7,"id":"r1","model":"m","object":"chat.completion.chunk","service_tier":null,"system_fingerprint":null,)"
         R"("usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":0,"output_thinking_tokens":0,"output_tokens":0}})";
}

// The chunk of tool-call fragments the decoder adds at the end for a block (no usage).
std::string block_chunk(const std::string& calls) {
  // The argument is a JSON list and is spliced in unquoted. This chunk stems from no single event,
  // so id, model and created are null, and the usage key is absent rather than filled with zeros.
  return R"({"choices":[{"delta":{"content":null,"function_call":null,"refusal":null,"role":null,"tool_calls":)" +
         calls +
         R"(},"finish_reason":null,"index":0,"logprobs":null}],"created":null,"id":null,"model":null,"object":null,)"
         R"("service_tier":null,"system_fingerprint":null})";
}

// The two calls differ on purpose. The first has no id and gives its arguments as an object: the
// decoder makes up "call_core_ls" and writes the object as a string. The second has an id and
// arguments that are already a string, and both pass through unchanged.
const std::string kBlock =
    R"(<agent_tool_calls_json>[{"name":"core_ls","arguments":{"path":"."}},{"id":"c2","name":"core_view","arguments":"{\"file_path\":\"a\"}"}]</agent_tool_calls_json>)";

// Each row is a full script with the lines it must give. Together they cover the ends of a stream
// ("[DONE]", or running out, which is a failure), the failures that let it go on, and the tool
// calls added last.
TEST(OpenAiStreamDecoder, TurnsEventsIntoItems) {
  struct Case {
    std::string name;
    StreamDecoderOptions options;
    // One payload per string. An empty one gives no item, "[DONE]" ends the stream so that "late"
    // in the first row is not delivered, and a leading "!" makes the source fail with the rest as
    // its message.
    std::vector<std::string> events;
    std::vector<std::string> expected;
  };
  // A decode failure carries the parser's message twice: right after this prefix, and again inside
  // Decode(...), followed by the raw event.
  const std::string decode_prefix = "OpenAI stream error: failed to decode stream event: ";
  // Takes index 0 and the very id the decoder would make up for the block's first call. That call
  // must therefore come out as "call_core_ls_1" with index 1, and "c2" with index 2; without
  // streamed calls the numbering starts at 0 and the id needs no suffix.
  const std::string streamed_call =
      R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_core_ls","type":"function","function":{"name":"core_ls","arguments":"{}"}}]}}]})";
  // The expected message names column 75, the closing quote of the reason. Any change to the text
  // before it moves that number.
  const std::string unknown_reason =
      R"({"choices":[{"index":0,"delta":{},"finish_reason":"context_length_exceeded"}]})";
  // Cutting kBlock at 40 splits it inside the first call: the opening tag is 23 characters long,
  // and the cut falls right after core_ls. The block can thus be found only in the joined text,
  // while the chunks still deliver both halves as they came. In the error rows an "error" that is
  // null or an empty string counts as no error and gives a plain chunk. When the script runs out
  // without "[DONE]", the failure comes before the chunk with the block's calls.
  const std::vector<Case> cases = {
      {"content chunks then done",
       stream_decoder_options("openai"),
       {content_event("Hel"), "", content_event("lo"), "[DONE]", content_event("late")},
       {content_chunk("Hel"), content_chunk("lo"), "END"}},
      {"usage-only chunk",
       stream_decoder_options("openai"),
       {R"({"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":3,"total_tokens":15,"prompt_tokens_details":{"cached_tokens":"x"}}})",
        "[DONE]"},
       {R"({"choices":[],"created":null,"id":null,"model":null,"object":null,"service_tier":null,"system_fingerprint":null,)"
        R"("usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":12,"output_thinking_tokens":0,"output_tokens":3}})",
        "END"}},
      {"embedded block after streamed calls",
       stream_decoder_options("openai"),
       {streamed_call, content_event("Sure." + kBlock.substr(0, 40)), content_event(kBlock.substr(40)),
        "[DONE]"},
       {R"({"choices":[{"delta":{"content":null,"function_call":null,"refusal":null,"role":null,"tool_calls":[{"function":{"arguments":"{}","name":"core_ls"},"id":"call_core_ls","index":0,"type":"function"}]},"finish_reason":null,"index":0,"logprobs":null}],)"
        R"("created":null,"id":null,"model":null,"object":null,"service_tier":null,"system_fingerprint":null,)"
        R"("usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":0,"output_thinking_tokens":0,"output_tokens":0}})",
        content_chunk("Sure." + kBlock.substr(0, 40)), content_chunk(kBlock.substr(40)),
        block_chunk(
            R"([{"function":{"arguments":"{\"path\":\".\"}","name":"core_ls"},"id":"call_core_ls_1","index":1,"type":"function"},)"
            R"({"function":{"arguments":"{\"file_path\":\"a\"}","name":"core_view"},"id":"c2","index":2,"type":"function"}])"),
        "END"}},
      {"unknown finish reason, malformed event and missing choices go on",
       stream_decoder_options("openai"),
       {unknown_reason, "{not json", R"({"object":"chat.completion.chunk","model":"m","id":"keep-alive"})",
        content_event("x"), "[DONE]"},
       {"ERR " + decode_prefix +
            "unknown variant `context_length_exceeded`, expected one of `stop`, `length`, `tool_calls`, "
            "`content_filter`, `function_call` at line 1 column 75 (Decode(unknown variant "
            "`context_length_exceeded`, "
            "expected one of `stop`, `length`, `tool_calls`, `content_filter`, `function_call` at line 1 "
            "column 75, "
            "data: " +
            unknown_reason + "))",
        "ERR " + decode_prefix +
            "key must be a string at line 1 column 2 (Decode(key must be a string at line 1 column 2, data: "
            "{not json))",
        "ERR " + decode_prefix +
            "missing field `choices` at line 1 column 64 (Decode(missing field `choices` at line 1 column "
            "64, data: {\"object\":\"chat.completion.chunk\",\"model\":\"m\",\"id\":\"keep-alive\"}))",
        content_chunk("x"), "END"}},
      {"a provider's error in the stream is a failure with the provider's message",
       stream_decoder_options("openrouter"),
       {content_event("an \"error\" here"),
        R"({"id":"r1","object":"chat.completion.chunk","created":7,"model":"m","error":{"code":502,"message":"Provider disconnected"},)"
        R"("choices":[{"index":0,"delta":{"content":""},"finish_reason":"error"}]})",
        R"({"error":{"message":"rate limit","code":429}})", R"({"error":"overloaded"})",
        R"({"choices":[],"error":null})", R"({"choices":[],"error":""})", "[DONE]"},
       {content_chunk("an \"error\" here"),
        R"(ERR OpenRouter stream error: Provider disconnected (Api({"code":502,"message":"Provider disconnected"})))",
        R"(ERR OpenRouter stream error: rate limit (Api({"code":429,"message":"rate limit"})))",
        R"(ERR OpenRouter stream error: overloaded (Api("overloaded")))",
        R"({"choices":[],"created":null,"id":null,"model":null,"object":null,"service_tier":null,"system_fingerprint":null,)"
        R"("usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":0,"output_thinking_tokens":0,"output_tokens":0}})",
        R"({"choices":[],"created":null,"id":null,"model":null,"object":null,"service_tier":null,"system_fingerprint":null,)"
        R"("usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":0,"output_thinking_tokens":0,"output_tokens":0}})",
        "END"}},
      {"openrouter text; transport failure; end without done",
       stream_decoder_options("openrouter"),
       {content_event("a"), "!connection reset", content_event("b" + kBlock)},
       {content_chunk("a"), "ERR OpenRouter stream error: connection reset (Transport(connection reset))",
        content_chunk("b" + kBlock),
        "ERR OpenRouter stream error: Stream ended before the end marker (StreamEnded)",
        block_chunk(
            R"([{"function":{"arguments":"{\"path\":\".\"}","name":"core_ls"},"id":"call_core_ls","index":0,"type":"function"},)"
            R"({"function":{"arguments":"{\"file_path\":\"a\"}","name":"core_view"},"id":"c2","index":1,"type":"function"}])"),
        "END"}},
      {"a run of chunks alike but for their text, broken by others",
       stream_decoder_options("openai"),
       {content_event("one "), content_event("two "), content_event("a \"quoted\" word"), content_event(""),
        content_event("caf\xC3\xA9"), content_event("three"),
        R"({"id":"r2","object":"chat.completion.chunk","created":7,"model":"m","choices":[{"index":0,"delta":{"content":"four"},"finish_reason":null}]})",
        R"({"id":"r2","object":"chat.completion.chunk","created":7,"model":"m","choices":[{"index":0,"delta":{"content":"five"},"finish_reason":"stop"}]})",
        content_event("six"), content_event("seven"), "[DONE]"},
       {content_chunk("one "), content_chunk("two "), content_chunk("a \"quoted\" word"), content_chunk(""),
        content_chunk("caf\xC3\xA9"), content_chunk("three"),
        R"({"choices":[{"delta":{"content":"four","function_call":null,"refusal":null,"role":null,"tool_calls":null},"finish_reason":null,"index":0,"logprobs":null}],)"
        R"("created":7,"id":"r2","model":"m","object":"chat.completion.chunk","service_tier":null,"system_fingerprint":null,)"
        R"("usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":0,"output_thinking_tokens":0,"output_tokens":0}})",
        R"({"choices":[{"delta":{"content":"five","function_call":null,"refusal":null,"role":null,"tool_calls":null},"finish_reason":"stop","index":0,"logprobs":null}],)"
        R"("created":7,"id":"r2","model":"m","object":"chat.completion.chunk","service_tier":null,"system_fingerprint":null,)"
        R"("usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":0,"output_thinking_tokens":0,"output_tokens":0}})",
        content_chunk("six"), content_chunk("seven"), "END"}},
      {"deepseek reasoner skips the block",
       stream_decoder_options("deepseek", true),
       {content_event(kBlock), "[DONE]"},
       {content_chunk(kBlock), "END"}},
      {"empty or unusable block adds nothing",
       stream_decoder_options("deepseek", false),
       {content_event("<agent_tool_calls_json>[]</agent_tool_calls_json><agent_tool_calls_json>{}"),
        "[DONE]"},
       {content_chunk("<agent_tool_calls_json>[]</agent_tool_calls_json><agent_tool_calls_json>{}"), "END"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pull_all(c.events, c.options), c.expected) << c.name;
    // Reading in place must give the same lines. The row with a run of similar chunks checks this
    // hardest: after "five" with id r2 and reason "stop", "six" must be back to r1 and null.
    EXPECT_EQ(pull_all_in_place(c.events, c.options), c.expected) << c.name << ", read in place";
  }
}

// Unlike a malformed event, this failure is final: "g" is not delivered, and the block inside the
// refused text adds no calls.
TEST(OpenAiStreamDecoder, AnswerTextOverItsBoundEndsTheStream) {
  StreamDecoderOptions options = stream_decoder_options("openai");
  options.max_text_bytes = 5;
  // "abc" is 3 bytes and passes. The second event is longer than 5 bytes, so the failure takes the
  // place of its chunk and the next pull finds the end.
  EXPECT_EQ(
      pull_all({content_event("abc"), content_event("def" + kBlock), content_event("g"), "[DONE]"}, options),
      (std::vector<std::string>{content_chunk("abc"),
                                "ERR OpenAI stream error: answer text exceeds 5 bytes (Overflow(openai))",
                                "END"}));
}

// The raw observer gets the parsed event, the error observer the same message the failed item
// carries. "[DONE]" reaches neither.
TEST(OpenAiStreamDecoder, TellsTheObserversOfRecordsAndFailures) {
  // Both observers hold a reference to this list, so it is declared before the options that store
  // them and outlives them.
  std::vector<std::string> seen;
  StreamDecoderOptions options = stream_decoder_options("xai");
  options.on_raw_event = [&](const nlohmann::json& v) {
    // Reads the members without checking that they exist, so events scripted for this test must
    // carry a choice with content text.
    seen.push_back("raw " + v["choices"][0]["delta"]["content"].get<std::string>());
  };
  options.on_error = [&](std::string_view m) { seen.push_back("error " + std::string(m)); };
  // The lines are not needed, but the pulling is: the observers are called as the stream is read
  // to its end.
  pull_all({content_event("a"), "!down", "[DONE]"}, options);
  EXPECT_EQ(seen, (std::vector<std::string>{"raw a", "error OpenAI stream error: down (Transport(down))"}));
}

}  // namespace
}  // namespace libdrov::llm::models::client
