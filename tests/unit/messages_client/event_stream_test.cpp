#include "messages_client/event_stream.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/write.h"

namespace libdrov::messages_client {
namespace {

nlohmann::json read_fixture(const std::string& name) {
  std::ifstream in(std::string(DROVANE_FIXTURES_DIR) + "/messages/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

std::string item_text(const StreamItem& item) {
  return item ? base::json::write(serialize_stream_event(*item)) : "error: " + item.error().text();
}

// Feeds `input` cut at `cuts` (ascending offsets), then ends the body.
std::vector<std::string> decode(std::string_view input, const std::vector<std::size_t>& cuts) {
  MessagesStreamDecoder decoder;
  std::deque<StreamItem> out;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    decoder.feed(input.substr(at, cut - at), out);
    at = cut;
  }
  decoder.feed(input.substr(at), out);
  decoder.finish(out);
  decoder.finish(out);
  std::vector<std::string> items;
  for (const StreamItem& item : out) items.push_back(item_text(item));
  return items;
}

// Every split into two pieces, and one-byte pieces, give what the whole body gives.
void expect_every_split(const std::string& name, std::string_view input,
                        const std::vector<std::string>& expected) {
  EXPECT_EQ(decode(input, {}), expected) << name << ": whole";
  for (std::size_t cut = 1; cut < input.size(); ++cut) {
    if (decode(input, {cut}) != expected) {
      ADD_FAILURE() << name << ": split at " << cut;
      break;
    }
  }
  std::vector<std::size_t> bytewise;
  for (std::size_t cut = 1; cut < input.size(); ++cut) bytewise.push_back(cut);
  EXPECT_EQ(decode(input, bytewise), expected) << name << ": 1-byte pieces";
}

// The events the npm SDK's decoder finds in each body (tests/support/messages_sse_oracle.mjs),
// each turned into an item as the client turns one event, must be what the client's decoder
// gives at every split of the body.
TEST(MessagesStreamDecoder, MatchesTheSdkDecoderAtEverySplit) {
  const nlohmann::json corpus = read_fixture("stream_corpus.json");
  const nlohmann::json expected = read_fixture("stream_expected.json");
  ASSERT_EQ(corpus.size(), expected.size());
  ASSERT_GT(corpus.size(), 10u);
  for (std::size_t row = 0; row < corpus.size(); ++row) {
    const std::string name = corpus[row].at("name").get<std::string>();
    ASSERT_EQ(expected[row].at("name"), name);
    std::vector<std::string> items;
    for (const nlohmann::json& e : expected[row].at("events")) {
      base::sse::Event event{e.at("event").get<std::string>(), e.at("data").get<std::string>()};
      auto item = decode_sse_event(event);
      ASSERT_TRUE(item.has_value()) << name;
      items.push_back(item_text(*item));
    }
    expect_every_split(name, corpus[row].at("input").get<std::string>(), items);
  }
}

TEST(MessagesStreamDecoder, EventsBecomeItemsByName) {
  struct Row {
    const char* name;
    const char* event;
    const char* data;
    const char* expected;  // "" for no item
  };
  const std::vector<Row> rows = {
      {"empty data", "message_stop", "", ""},
      {"ping, data not read", "ping", "[not json", R"({"type":"ping"})"},
      {"error event", "error", R"({"type":"api_error","message":"boom","x":1})",
       R"({"error":{"message":"boom","type":"api_error"},"type":"error"})"},
      {"error event without message", "error", R"({"type":"api_error"})",
       "error: Stream parsing error: missing field `message` at line 1 column 20"},
      {"nested error event, as the service sends it", "error",
       R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       R"({"error":{"message":"Overloaded","type":"overloaded_error"},"type":"error"})"},
      {"nested form read before the flat one", "error",
       R"({"type":"api_error","message":"outer","error":{"type":"inner_error","message":"inner"}})",
       R"({"error":{"message":"inner","type":"inner_error"},"type":"error"})"},
      {"nested error without message", "error", R"({"type":"error","error":{"type":"x"}})",
       "error: Stream parsing error: missing field `message` at line 1 column 36"},
      {"error event not json", "error", "boom",
       "error: Stream parsing error: expected value at line 1 column 1"},
      {"kind from the data, not the name", "content_block_stop", R"({"type":"message_stop"})",
       R"({"type":"message_stop"})"},
      {"unnamed event", "message", R"({"type":"content_block_stop","index":1})",
       R"({"index":1,"type":"content_block_stop"})"},
      {"unnamed event not valid", "message", "{}",
       "error: Stream parsing error: Failed to parse event 'message': missing field `type` at line 1 column "
       "2"},
      {"bare failure of a set-aside member", "message_delta", R"({"type":"message_delta","delta":{}})",
       "error: Stream parsing error: Failed to parse event 'message_delta': missing field `usage`"},
      {"names compared with case", "Ping", "x",
       "error: Stream parsing error: Failed to parse event 'Ping': expected value at line 1 column 1"},
      {"ERROR is not error", "ERROR", R"({"type":"a","message":"b"})",
       "error: Stream parsing error: Failed to parse event 'ERROR': unknown variant `a`, expected one of "
       "`message_start`, `content_block_start`, `content_block_delta`, `content_block_stop`, "
       "`message_delta`, "
       "`message_stop`, `ping`, `error` at line 1 column 11"},
  };
  for (const Row& row : rows) {
    auto item = decode_sse_event(base::sse::Event{row.event, row.data});
    EXPECT_EQ(item ? item_text(*item) : std::string(), row.expected) << row.name;
  }
}

TEST(MessagesStreamDecoder, InvalidUtf8IsReportedAndTheStreamGoesOn) {
  struct Row {
    const char* name;
    std::string input;
    std::vector<std::string> expected;
  };
  const std::string ping = "event: ping\ndata: {}\n\n";
  const std::vector<Row> rows = {
      {"stray continuation byte",
       "event: ping\ndata: \x80x\n\n" + ping,
       {"error: Stream parsing error: UTF8 error: invalid utf-8 sequence of 1 bytes from index 18",
        R"({"type":"ping"})", R"({"type":"ping"})"}},
      {"truncated sequence inside",
       "data: {\"type\":\"\xE6\x97\"}\n\n" + ping,
       {"error: Stream parsing error: UTF8 error: invalid utf-8 sequence of 2 bytes from index 15",
        "error: Stream parsing error: Failed to parse event 'message': unknown variant ``, expected one of "
        "`message_start`, `content_block_start`, `content_block_delta`, `content_block_stop`, "
        "`message_delta`, "
        "`message_stop`, `ping`, `error` at line 1 column 10",
        R"({"type":"ping"})"}},
      {"incomplete at the end",
       ping + "\xF0\x9F\x8E",
       {R"({"type":"ping"})",
        "error: Stream parsing error: UTF8 error: incomplete utf-8 byte sequence from index 22"}},
      {"byte order mark only at the start", "\xEF\xBB\xBF" + ping, {R"({"type":"ping"})"}},
  };
  for (const Row& row : rows) expect_every_split(row.name, row.input, row.expected);
}

TEST(MessagesStreamDecoder, ALineOverTheBoundEndsTheStream) {
  MessagesStreamDecoder decoder;
  std::deque<StreamItem> out;
  decoder.feed("event: ping\ndata: {}\n\ndata: ", out);
  const std::string chunk(std::size_t{1} << 20, 'x');
  for (int i = 0; i < 65 && out.size() < 2; ++i) decoder.feed(chunk, out);
  decoder.feed("\n\nevent: ping\ndata: {}\n\n", out);
  decoder.finish(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(item_text(out[0]), R"({"type":"ping"})");
  EXPECT_TRUE(item_text(out[1]).starts_with("error: Stream parsing error: Parse error: "))
      << item_text(out[1]);
}

}  // namespace
}  // namespace libdrov::messages_client
