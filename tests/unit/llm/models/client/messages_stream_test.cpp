/*
 * Checks how a streamed messages answer becomes chat chunks, failures and an end. Most tests serve
 * a body from a loopback server, read it as events through messages_response_stream, turn the
 * events into chunks with anthropic_stream_decoder and compare the items that pull_all collects.
 * The decoder tests put a ScriptedSource in place of the server to count pulls and see when the
 * input is released. A recurring rule is that a message which has begun but has no stop reason
 * ends with the extra failure kCut.
 */
#include "llm/models/client/messages_stream.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_dirs.h"
#include "base/json/write.h"
#include "llm/models/provider_logging.h"
#include "logging/logging.h"
#include "support/chunk_json.h"
#include "support/loopback_server.h"

namespace libdrov::llm::models::client {
namespace {

using nlohmann::json;
using test::Connection;
using test::LoopbackServer;
using test::RecordedRequest;

// A file that cannot be opened reads as an empty string, so a missing fixture shows up as a failed
// comparison or parse in the test that uses it. Binary mode keeps line ends as they are on disk.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string fixture(const std::string& name) {
  return read_file(std::string(DROVANE_FIXTURES_DIR) + "/messages/" + name);
}

// Serves every request with `body` as a streamed answer, ending it cleanly or cutting it.
test::Script serve_body(std::string body, bool cut = false) {
  // The body and the flag are captured by copy because the handler runs after serve_body has
  // returned.
  return test::each_request([body, cut](const RecordedRequest&, Connection& connection) {
    connection.begin_event_stream();
    connection.write_chunk(body);
    // Cutting skips the chunk that ends a chunked body, so the client sees a transport failure;
    // end_chunked gives a normal end of the body.
    if (cut) {
      connection.cut();
    } else {
      connection.end_chunked();
    }
  });
}

base::http::ResponseStream open_body(const LoopbackServer& server) {
  base::http::Request request;
  request.url = server.url("/v1/messages");
  auto opened = base::http::Client().open(request, {});
  EXPECT_TRUE(opened) << opened.error().message;
  return std::move(*opened);
}

// Every item up to the end, a failure as {"failure": text}; then checks that the end stays.
json pull_all(ChatChunkStream& stream) {
  json items = json::array();
  // The outer optional tells whether the stream goes on, the inner result whether the item is a
  // chunk or a failure. A failure does not stop the loop, which is how a kCut behind another
  // failure gets collected.
  while (auto item = stream.next({})) {
    items.push_back(*item ? test::sparse_json(**item) : json{{"failure", item->error().message}});
  }
  EXPECT_FALSE(stream.next({}).has_value());
  return items;
}

// The server is declared before the stream and so is destroyed after it; it has to stay up until
// pull_all has read the body. The same variant goes to both stages.
json decode_body(const std::string& body, bool cut = false,
                 ProviderVariant variant = ProviderVariant::Claude) {
  test::clear_proxy_environment();
  LoopbackServer server(serve_body(body, cut));
  auto stream = anthropic_stream_decoder(variant, messages_response_stream(variant, open_body(server)));
  return pull_all(*stream);
}

// An empty event name leaves out the event line: sse("", "x") gives "data: x" and a blank line,
// which ends the event. The data must fit on one line, since the data prefix is written once.
std::string sse(const std::string& event, const std::string& data) {
  return (event.empty() ? "" : "event: " + event + "\n") + "data: " + data + "\n\n";
}

// The extra braces make choices an array of one object: content("a") is
// {"choices":[{"delta":{"content":"a"}}]}.
json content(const std::string& text) { return {{"choices", {{{"delta", {{"content", text}}}}}}}; }
// The index counts tool calls, not content blocks: the call that kCallBegun opens at block 1 is
// expected as call 0. Id and name are repeated on each fragment, so a fragment can be matched to
// its call without the ones before it.
json call(int index, const std::string& id, const std::string& name, const std::string& arguments) {
  json fragment = {{"index", index},
                   {"id", id},
                   {"type", "function"},
                   {"function", {{"name", name}, {"arguments", arguments}}}};
  return {{"choices", {{{"delta", {{"tool_calls", {fragment}}}}}}}};
}
// The chunk with the stop reason also carries a content delta, which is empty and so adds nothing
// to joined text.
json finish(const std::string& reason) {
  return {{"choices", {{{"delta", {{"content", ""}}}, {"finish_reason", reason}}}}};
}
json failure(const std::string& text) { return {{"failure", text}}; }

const json kCut = failure("Anthropic stream error: the stream ended before the message was complete");

const std::string kTextA =
    sse("content_block_delta",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}})");

TEST(MessagesResponseStream, ReplayGivesOneChunkPerPull) {
  // Items are listed in stream order. Call 0 starts with two chunks of empty arguments, which are
  // passed on rather than merged or dropped. The closing usage chunk reports zero input tokens, so
  // the 42 of the first one must not be expected again.
  const json expected = {
      {{"usage",
        {{"input_tokens", 42},
         {"input_cached_tokens", 30},
         {"output_tokens", 1},
         {"output_thinking_tokens", 0},
         {"cache_creation_input_tokens", 4}}}},
      content("Reading both "),
      content("files — ünïcode."),
      call(0, "toolu_01A", "core_view", ""),
      call(0, "toolu_01A", "core_view", ""),
      call(0, "toolu_01A", "core_view", "{\"pa"),
      call(0, "toolu_01A", "core_view", "th\": \"src/ma"),
      call(0, "toolu_01A", "core_view", "in.cpp\", \"lines\": [1,"),
      call(0, "toolu_01A", "core_view", " 40]}"),
      call(1, "toolu_01B", "core_bash", ""),
      call(1, "toolu_01B", "core_bash", "{\"command\": \"grep -n \\\"ma"),
      call(1, "toolu_01B", "core_bash", "in\\\" *.h\", \"note\": \"\\u00e9t\\u00e9\"}"),
      {{"usage",
        {{"output_tokens", 87},
         {"output_thinking_tokens", 0},
         {"input_tokens", 0},
         {"input_cached_tokens", 0},
         {"cache_creation_input_tokens", 0}}}},
      finish("tool_use"),
  };
  EXPECT_EQ(decode_body(fixture("replay.sse")), expected);
}

// tests/support/messages_accumulator_oracle.mjs wrote what npm's @anthropic-ai/sdk accumulates
// from the same body: the joined fragments of each call must be its input text and parse to its
// input, and the joined content its text.
TEST(MessagesResponseStream, JoinedCallsMatchTheSdkAccumulator) {
  const json chunks = decode_body(fixture("replay.sse"));
  const json oracle = json::parse(fixture("replay_expected.json"));
  // An ordered map, so the calls come out by index and can be compared with the expected array as
  // a whole.
  std::map<std::uint64_t, json> calls;
  std::string text;
  std::string stop_reason;
  std::uint64_t output_tokens = 0;
  for (const json& chunk : chunks) {
    // The count is overwritten, not added up: the replay reports 1 and then 87, and the result is
    // 87.
    if (chunk.contains("usage")) output_tokens = chunk["usage"]["output_tokens"].get<std::uint64_t>();
    if (!chunk.contains("choices")) continue;
    const json& choice = chunk["choices"][0];
    if (choice.contains("finish_reason")) stop_reason = choice["finish_reason"].get<std::string>();
    const json& delta = choice["delta"];
    if (delta.contains("content")) text += delta["content"].get<std::string>();
    for (const json& fragment : delta.value("tool_calls", json::array())) {
      json& joined = calls[fragment["index"].get<std::uint64_t>()];
      // Setting the id turns a new null entry into an object, which value() below needs; on null
      // it would throw.
      joined["id"] = fragment["id"];
      joined["name"] = fragment["function"]["name"];
      joined["arguments"] =
          joined.value("arguments", std::string()) + fragment["function"]["arguments"].get<std::string>();
    }
  }
  json got = json::array();
  for (auto& [index, joined] : calls) {
    // The fragments are not valid JSON by themselves and parse only once joined: {"pa, th":
    // "src/ma, in.cpp", "lines": [1, and  40]} give one object with path and lines. A lost
    // fragment would make this throw or differ from the expected input.
    joined["input"] = json::parse(joined["arguments"].get<std::string>());
    got.push_back(joined);
  }
  EXPECT_EQ(got, oracle["tool_calls"]);
  EXPECT_EQ(text, oracle["text"]);
  EXPECT_EQ(stop_reason, oracle["stop_reason"]);
  EXPECT_EQ(output_tokens, oracle["output_tokens"]);
}

// A body and the items it decodes to.
struct BodyRow {
  const char* name;
  std::string body;
  json expected;
};

// Each row is decoded over its own server and connection, so no state passes from one row to the
// next.
void expect_decoded(const std::vector<BodyRow>& rows) {
  for (const BodyRow& row : rows) EXPECT_EQ(decode_body(row.body), row.expected) << row.name;
}

TEST(MessagesResponseStream, FaultsEndTheStreamAfterOneFailure) {
  // The text behind each fault must not appear. kCut follows where "a" was already delivered and
  // is absent where nothing had begun. Column 36 is the brace that closes the inner error object,
  // where the message is found to be missing. Index 128 counts bytes from the start of the body:
  // 116 for kTextA and 12 for the data prefix up to the bad byte.
  const std::vector<BodyRow> rows = {
      {"nested error event keeps the provider's message",
       kTextA +
           sse("error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})") +
           kTextA,
       {content("a"), failure("Anthropic stream error: Overloaded"), kCut}},
      {"flat error event",
       sse("error", R"({"type":"api_error","message":"Busy"})") + kTextA,
       {failure("Anthropic stream error: Busy")}},
      {"error event without a message",
       sse("error", R"({"type":"error","error":{"type":"x"}})"),
       {failure("missing field `message` at line 1 column 36")}},
      {"data that is not JSON",
       kTextA + sse("message_start", "{not json") + kTextA,
       {content("a"), failure("key must be a string at line 1 column 2"), kCut}},
      {"invalid UTF-8",
       kTextA + "data: {\"x\":\"\xFF\"}\n\n" + kTextA,
       {content("a"), failure("UTF8 error: invalid utf-8 sequence of 1 bytes from index 128"), kCut}},
  };
  expect_decoded(rows);
}

TEST(MessagesResponseStream, EventsWithoutChunksAreConsumedInOnePull) {
  // The first event has a name but no data and is skipped, so it does not end the message. The
  // ping's data is not parsed, or its broken JSON would give a failure. The last event has no name
  // and is recognised by the type in its data.
  const std::string body = "event: message_stop\n\n" + sse("ping", "[not json") +
                           sse("content_block_stop", R"({"type":"content_block_stop","index":0})") +
                           sse("", R"({"type":"message_stop"})");
  // With no stop reason given before message_stop, the finish reason becomes "stop".
  EXPECT_EQ(decode_body(body), json::array({finish("stop")}));
}

TEST(MessagesResponseStream, CutConnectionIsATransportFailure) {
  const json items = decode_body(kTextA, /*cut=*/true);
  // Asserted rather than expected, because the lines below index into the items.
  ASSERT_EQ(items.size(), 3u) << items;
  EXPECT_EQ(items[0], content("a"));
  const std::string text = items[1].value("failure", std::string());
  // Just the prefix is compared, as the rest is the detail of the lower layer's error.
  EXPECT_TRUE(text.starts_with("Transport error: error decoding response body: ")) << text;
  EXPECT_EQ(items[2], kCut);
}

// A message that has begun: its start (5 tokens in, 1 out) with the usage chunk it gives, a tool
// call at block 1 whose arguments have begun, and a stop reason.
const std::string kMessageStart = sse(
    "message_start",
    R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant","content":[],)"
    R"("model":"x","stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":5,"output_tokens":1}}})");
// The usage chunk of a message's start (`in` tokens read, none from the cache) or delta (in 0).
json usage_of(int in, int out) {
  return {{"usage",
           {{"input_tokens", in},
            {"input_cached_tokens", 0},
            {"output_tokens", out},
            {"output_thinking_tokens", 0},
            {"cache_creation_input_tokens", 0}}}};
}
const json kStartUsage = usage_of(5, 1);
// The block's start gives a call chunk with empty arguments and the delta one with {"a":, an
// object that is never closed.
const std::string kCallBegun =
    sse("content_block_start",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1",)"
        R"("name":"core_write","input":{}}})") +
    sse("content_block_delta",
        R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}})");
// This one event gives two chunks: the usage, then the finish with its reason.
const std::string kEndTurn =
    sse("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},)"
                         R"("usage":{"output_tokens":2}})");

// A body that ends cleanly before the message is finished (no stop reason, no message_stop) is
// a cut answer: its half-sent text and tool arguments must not pass for a whole one.
TEST(MessagesResponseStream, ABodyEndingBeforeTheMessageEndsIsAFailure) {
  // The stop reason decides: once it has arrived, a body without message_stop still ends without a
  // failure. An empty body gives no items at all, not even kCut, because no message had begun.
  const std::vector<BodyRow> rows = {
      {"inside a tool call's arguments",
       kMessageStart + kCallBegun,
       {kStartUsage, call(0, "t1", "core_write", ""), call(0, "t1", "core_write", "{\"a\":"), kCut}},
      {"inside the text", kMessageStart + kTextA, {kStartUsage, content("a"), kCut}},
      {"after the stop reason, without message_stop",
       kMessageStart + kTextA + kEndTurn,
       {kStartUsage, content("a"), usage_of(0, 2), finish("end_turn")}},
      {"an empty body", "", json::array()},
  };
  expect_decoded(rows);
}

// A server that refuses the request may answer with a success status and the protocol's error
// object as a JSON document in place of events: that is the provider's failure, not an answer
// without any text.
TEST(MessagesResponseStream, AnErrorDocumentInPlaceOfEventsIsTheProvidersFailure) {
  // These bodies have no data lines, so the document has to be recognised as a whole, also when it
  // is spread over lines. The type decides: a message document is not taken for an error. No kCut
  // follows, since nothing had been delivered.
  const std::vector<BodyRow> rows = {
      {"the error document",
       R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       {failure("Anthropic stream error: Overloaded")}},
      {"written over several lines",
       "{\n  \"type\": \"error\",\n  \"error\": {\"type\": \"rate_limit_error\", \"message\": \"Slow "
       "down\"}\n}\n",
       {failure("Anthropic stream error: Slow down")}},
      {"another document still gives nothing", R"({"type":"message","content":[]})", json::array()},
  };
  expect_decoded(rows);
}

// An event the typed reader refuses ends the stream. The agent passes over such a failure when
// its text names an unknown variant, so the end that follows must not pass for the whole answer:
// the rest of the message (text "b" and the stop reason here) never arrived.
TEST(MessagesResponseStream, AFailureInsideTheMessageIsFollowedByTheCut) {
  const std::string rest =
      sse("content_block_delta",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"b"}})") +
      kEndTurn + sse("message_stop", R"({"type":"message_stop"})");
  const std::string unknown_event = sse("content_block_note", R"({"type":"content_block_note","index":0})");
  const std::string unknown_delta =
      sse("content_block_delta",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"input_note_delta","note":"x"}})");
  // The four items are the start's usage, "a", the refusal and the cut. The refusal is compared by
  // prefix because its text goes on to list the known variants.
  const json items = decode_body(kMessageStart + kTextA + unknown_event + rest);
  ASSERT_EQ(items.size(), 4u) << items;
  EXPECT_EQ(json::array({items[0], items[1], items[3]}), json::array({kStartUsage, content("a"), kCut}));
  EXPECT_TRUE(
      items[2].value("failure", "").starts_with("unknown variant `content_block_note`, expected one of"))
      << items[2];

  // Inside a tool call's arguments: its half-sent input must not be taken for the whole.
  const json inside_call = decode_body(kMessageStart + kCallBegun + unknown_delta + rest);
  // Here the unknown name sits in the delta inside a known event, and the stream ends in the same
  // way. The five items are the usage, two call fragments, the refusal and the cut.
  ASSERT_EQ(inside_call.size(), 5u) << inside_call;
  EXPECT_EQ(inside_call[2], call(0, "t1", "core_write", "{\"a\":"));
  EXPECT_TRUE(inside_call[3].value("failure", "").starts_with("unknown variant `input_note_delta`"))
      << inside_call[3];
  EXPECT_EQ(inside_call[4], kCut);

  // Once the message has its stop reason nothing was cut: a failure then ends the stream alone.
  const json finished = decode_body(kMessageStart + kTextA + kEndTurn + unknown_event);
  ASSERT_EQ(finished.size(), 5u) << finished;
  EXPECT_TRUE(finished[4].value("failure", "").starts_with("unknown variant")) << finished[4];
}

TEST(MessagesResponseStream, AnEventOverItsBoundIsAParseFailure) {
  // The data is 67108865 bytes long, one more than 64 MiB, and no line end follows, so the reader
  // has to give up on size while still collecting the event. The text before it is delivered
  // first.
  const json items = decode_body(kTextA + "data: " + std::string((std::size_t{64} << 20) + 1, 'x'));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], content("a"));
  EXPECT_TRUE(items[1].value("failure", std::string()).starts_with("Parse error: ")) << items[1];
  EXPECT_EQ(items[2], kCut);
}

// A scripted input that counts its pulls and tells when it is dropped.
class ScriptedSource final : public MessagesEventSource {
 public:
  // The counter and the flag are held by reference so that the test can read them after the source
  // is gone. They must outlive it, which is why the tests declare them before the decoder.
  ScriptedSource(std::deque<base::Result<messages_client::StreamEvent>> items, int& pulls, bool& dropped)
      : items_(std::move(items)), pulls_(pulls), dropped_(dropped) {}
  ~ScriptedSource() override { dropped_ = true; }
  std::optional<base::Result<messages_client::StreamEvent>> next(std::stop_token) override {
    // Counted before the check for an empty queue, so a pull that just finds the end counts too.
    ++pulls_;
    if (items_.empty()) return std::nullopt;
    auto item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::deque<base::Result<messages_client::StreamEvent>> items_;
  int& pulls_;
  bool& dropped_;
};

// The parse result is dereferenced unchecked, so the text must be a valid event.
messages_client::StreamEvent event_of(const std::string& text) {
  return *messages_client::deserialize_stream_event(text);
}

TEST(AnthropicStreamDecoder, HandsOutAnEventsChunksBeforeAskingForMore) {
  int pulls = 0;
  bool dropped = false;
  auto decoder = anthropic_stream_decoder(
      ProviderVariant::MinimaxCn,
      std::make_unique<ScriptedSource>(
          std::deque<base::Result<messages_client::StreamEvent>>{
              event_of(R"({"type":"ping"})"),
              event_of(
                  R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":3}})")},
          pulls, dropped));
  // The ping gives no chunk, so the decoder pulls again within the same call and reaches the
  // message_delta: one chunk handed out, two pulls made.
  EXPECT_EQ(
      test::sparse_json(**decoder->next({})),
      json::parse(R"({"usage":{"cache_creation_input_tokens":0,"input_cached_tokens":0,"input_tokens":0,)"
                  R"("output_thinking_tokens":0,"output_tokens":3}})"));
  EXPECT_EQ(pulls, 2);
  // The finish was kept from the same event, so the count stays at 2.
  EXPECT_EQ(test::sparse_json(**decoder->next({})), finish("end_turn"));
  EXPECT_EQ(pulls, 2);
  EXPECT_FALSE(dropped);
  // The third pull finds the end and the decoder releases its input. No kCut comes, because the
  // stop reason was seen.
  EXPECT_FALSE(decoder->next({}).has_value());
  EXPECT_TRUE(dropped);
  // The input is gone by now, so this call has to answer from the decoder's own state and the
  // count stays at 3.
  EXPECT_FALSE(decoder->next({}).has_value());
  EXPECT_EQ(pulls, 3);
}

TEST(AnthropicStreamDecoder, NothingAfterAFailureOfTheInput) {
  int pulls = 0;
  bool dropped = false;
  auto decoder = anthropic_stream_decoder(
      ProviderVariant::Claude,
      std::make_unique<ScriptedSource>(
          std::deque<base::Result<messages_client::StreamEvent>>{base::fail("Network error: reset"),
                                                                 event_of(R"({"type":"message_stop"})")},
          pulls, dropped));
  auto first = decoder->next({});
  // The item must be present and hold a failure; an empty optional would mean the end of the
  // stream.
  ASSERT_TRUE(first && !*first);
  EXPECT_EQ(first->error().message, "Network error: reset");
  EXPECT_FALSE(decoder->next({}).has_value());
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(decoder->next({}).has_value());
  // The message_stop still in the queue was never asked for.
  EXPECT_EQ(pulls, 1);
}

TEST(AnthropicStreamDecoder, EmptyInputEndsAtOnce) {
  int pulls = 0;
  bool dropped = false;
  auto decoder = anthropic_stream_decoder(
      ProviderVariant::Claude, std::make_unique<ScriptedSource>(
                                   std::deque<base::Result<messages_client::StreamEvent>>{}, pulls, dropped));
  EXPECT_EQ(pull_all(*decoder), json::array());
  // pull_all calls next twice here, once in its loop and once to check that the end stays, yet the
  // input is asked once.
  EXPECT_EQ(pulls, 1);
}

TEST(MessagesClientSource, ClientFailuresCarryTheClientsText) {
  test::clear_proxy_environment();
  // The data {} is valid JSON without a type, refused at its closing brace in column 2. The
  // client's source puts the event name in front of the reason, and the message_stop behind it
  // gives no finish.
  LoopbackServer server(serve_body(sse("message_start", "{}") + sse("", R"({"type":"message_stop"})")));
  auto decoder = anthropic_stream_decoder(
      ProviderVariant::MoonshotAiPlan,
      messages_client_source(messages_client::MessagesEventStream(open_body(server))));
  EXPECT_EQ(pull_all(*decoder),
            json::array(
                {failure("Stream parsing error: Failed to parse event 'message_start': missing field `type` "
                         "at line 1 column 2")}));
}

// The log level is global to the process, so it is saved before each test and put back afterwards;
// otherwise a raised level would carry over into later tests.
class MessagesPacketLog : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = logging::detail::max_level.load(); }
  void TearDown() override { logging::detail::max_level.store(previous_); }
  int previous_ = 0;
};

// Each line of the provider's packet file as [direction, payload].
json packet_lines(const std::string& provider_id) {
  // Read line by line, one JSON object each, in the order written. A line that is not valid JSON
  // throws.
  std::istringstream lines(read_file(*base::ensure_log_dir() / ("drovane-packet-" + provider_id + ".jsonl")));
  json out = json::array();
  for (std::string line; std::getline(lines, line);) {
    const json record = json::parse(line);
    EXPECT_EQ(record["operation"], "stream_chat");
    out.push_back({record["direction"], record["payload"]});
  }
  return out;
}

TEST_F(MessagesPacketLog, RawAndTypedEventsAndTheFailure) {
  // Lines left by an earlier run would be read along with the new ones. Removing a file that does
  // not exist is not an error.
  std::filesystem::remove(*base::ensure_log_dir() / "drovane-packet-minimax_global.jsonl");
  // Raised before decoding, since the packets are written while the events are read.
  logging::detail::max_level.store(static_cast<int>(logging::Level::Debug));
  const json items = decode_body(
      "event: message_stop\n\n" + sse("ping", R"({"type": "ping"})") + kTextA + sse("message_start", "{bad"),
      false, ProviderVariant::MinimaxGlobal);
  EXPECT_EQ(items, json::array({content("a"), failure("key must be a string at line 1 column 2"), kCut}));
  const json text_event =
      json::parse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}})");
  // An event that parses leaves two lines, first its name with its data and then the typed event.
  // The broken one leaves its data as a plain string and then the error. The event without data
  // and the closing kCut leave none. json::array is spelled out because a bare list of pairs that
  // start with a string would become an object.
  EXPECT_EQ(packet_lines("minimax_global"),
            json::array({
                {"raw_event", {{"data", {{"type", "ping"}}}, {"event", "ping"}}},
                {"raw_event", {{"type", "ping"}}},
                {"raw_event", {{"data", text_event}, {"event", "content_block_delta"}}},
                {"raw_event", text_event},
                {"raw_event", {{"data", "{bad"}, {"event", "message_start"}}},
                {"error", {{"message", "key must be a string at line 1 column 2"}}},
            }));
}

}  // namespace
}  // namespace libdrov::llm::models::client
