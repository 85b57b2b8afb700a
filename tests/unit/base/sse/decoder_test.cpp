#include "base/sse/decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace libdrov::base::sse {
namespace {

using nlohmann::json;

json read_json(const std::string& name) {
  std::ifstream in(std::string(DROVANE_FIXTURES_DIR) + "/sse/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// Everything the decoder reports, in the order it reports it, in the form the oracle writes
// (tests/support/sse_oracle.mjs). Events come back through `out` and comments and retries through
// callbacks, so the events appended so far are taken over before each callback item.
class Recorder {
 public:
  Decoder make() {
    Options options;
    options.on_comment = [this](std::string_view text) { add({{"kind", "comment"}, {"text", text}}); };
    options.on_retry = [this](std::uint64_t value) { add({{"kind", "retry"}, {"value", value}}); };
    return Decoder(std::move(options));
  }

  void add(json item) {
    take_events();
    items_.push_back(std::move(item));
  }

  void take_events() {
    for (; taken_ < out.size(); ++taken_) {
      const Event& e = out[taken_];
      items_.push_back(
          {{"kind", "event"}, {"event", e.event}, {"data", e.data}, {"id", e.id ? json(*e.id) : json()}});
    }
  }

  json items() {
    take_events();
    return items_;
  }

  std::vector<Event> out;

 private:
  json items_ = json::array();
  std::size_t taken_ = 0;
};

// Feeds `input` cut at `cuts` (ascending offsets), then ends the stream.
json decode(std::string_view input, const std::vector<std::size_t>& cuts) {
  Recorder recorder;
  Decoder decoder = recorder.make();
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    EXPECT_TRUE(decoder.feed(input.substr(at, cut - at), recorder.out).has_value());
    at = cut;
  }
  EXPECT_TRUE(decoder.feed(input.substr(at), recorder.out).has_value());
  EXPECT_TRUE(decoder.finish().has_value());
  return recorder.items();
}

TEST(SseDecoder, MatchesEventsourceParserAtEverySplit) {
  const json corpus = read_json("corpus.json");
  const json expected = read_json("expected.json");
  ASSERT_EQ(corpus.size(), expected.size());
  for (std::size_t row = 0; row < corpus.size(); ++row) {
    const std::string name = corpus[row]["name"];
    const std::string input = corpus[row]["input"];
    ASSERT_EQ(expected[row]["name"], name);
    const json& want = expected[row]["items"];
    EXPECT_EQ(decode(input, {}), want) << name << " whole";
    for (std::size_t cut = 1; cut < input.size(); ++cut) {
      const json got = decode(input, {cut});
      if (got != want) {
        ADD_FAILURE() << name << " split at " << cut << ": " << got.dump();
        break;
      }
    }
    std::vector<std::size_t> bytewise;
    for (std::size_t cut = 1; cut < input.size(); ++cut) bytewise.push_back(cut);
    EXPECT_EQ(decode(input, bytewise), want) << name << " in 1-byte pieces";
  }
}

// Reads `input` cut at `cut` one event at a time, each piece in a buffer that is overwritten once
// the decoder has read it all, so an event that kept a view into a piece gone would show it.
std::vector<Event> read_in_place(std::string_view input, std::size_t cut) {
  Decoder decoder;
  std::vector<Event> events;
  std::string buffer;
  for (std::string_view piece : {input.substr(0, cut), input.substr(cut)}) {
    buffer.assign(piece);
    decoder.input(buffer);
    for (;;) {
      auto event = decoder.next();
      EXPECT_TRUE(event.has_value());
      if (!event || !*event) break;
      const EventView& e = **event;
      events.push_back({std::string(e.event), std::string(e.data),
                        e.id ? std::optional<std::string>(*e.id) : std::nullopt, e.retry});
    }
    buffer.assign(buffer.size(), 'X');
  }
  EXPECT_TRUE(decoder.finish().has_value());
  return events;
}

TEST(SseDecoder, ReadsInPlaceWhatItFeedsAtEverySplit) {
  const json corpus = read_json("corpus.json");
  for (const json& row : corpus) {
    const std::string name = row["name"];
    const std::string input = row["input"];
    std::vector<Event> want;
    Decoder whole;
    ASSERT_TRUE(whole.feed(input, want).has_value()) << name;
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
      if (read_in_place(input, cut) != want) {
        ADD_FAILURE() << name << " split at " << cut;
        break;
      }
    }
  }
}

// eventsource-parser reports retry on its own; the decoder also puts it on the event of its block.
TEST(SseDecoder, RetryBelongsToItsBlock) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Row {
    const char* name;
    std::string_view input;
    std::vector<Event> expected;
  };
  const Row rows[] = {
      {"same block", "retry: 5\ndata: a\n\n", {{"message", "a", std::nullopt, 5}}},
      {"last one wins", "retry: 5\nretry: 7\nretry: x\ndata: a\n\n", {{"message", "a", std::nullopt, 7}}},
      {"earlier block", "retry: 5\n\ndata: a\n\n", {{"message", "a", std::nullopt, std::nullopt}}},
      {"next block",
       "data: a\n\nretry: 5\ndata: b\n\n",
       {{"message", "a", std::nullopt, std::nullopt}, {"message", "b", std::nullopt, 5}}},
      {"saturates", "retry: 99999999999999999999999\ndata: a\n\n", {{"message", "a", std::nullopt, kMax}}},
      {"largest", "retry: 18446744073709551615\ndata: a\n\n", {{"message", "a", std::nullopt, kMax}}},
      {"leading zeros", "retry: 0007\ndata: a\n\n", {{"message", "a", std::nullopt, 7}}},
  };
  for (const Row& row : rows) {
    Decoder decoder;
    std::vector<Event> out;
    ASSERT_TRUE(decoder.feed(row.input, out).has_value()) << row.name;
    EXPECT_EQ(out, row.expected) << row.name;
  }
}

TEST(SseDecoder, LimitsEndInAFailureAtEverySplit) {
  struct Row {
    const char* name;
    std::string_view input;
    std::vector<Event> expected;  // what was dispatched before the failure
    std::string failure;          // empty: no failure
  };
  const Row rows[] = {
      {"line at the limit",
       "data: 0123456789\n\n",
       {{"message", "0123456789", std::nullopt, std::nullopt}},
       ""},
      {"line over the limit",
       "data: ok\n\ndata: 0123456789x\n\n",
       {{"message", "ok", std::nullopt, std::nullopt}},
       "server-sent event line longer than 16 bytes"},
      {"unterminated line over the limit",
       "data: 0123456789x",
       {},
       "server-sent event line longer than 16 bytes"},
      {"comment over the limit", ":0123456789abcdef\n", {}, "server-sent event line longer than 16 bytes"},
      {"data at the limit",
       "data: 01234567\ndata: 0123456\n\n",
       {{"message", "01234567\n0123456", std::nullopt, std::nullopt}},
       ""},
      {"data over the limit",
       "data: 01234567\ndata: 01234567\n\n",
       {},
       "server-sent event data longer than 16 bytes"},
  };
  for (const Row& row : rows) {
    for (std::size_t cut = 0; cut <= row.input.size(); ++cut) {
      Options options;
      options.max_bytes = 16;
      Decoder decoder(std::move(options));
      std::vector<Event> out;
      Result<void> result = decoder.feed(row.input.substr(0, cut), out);
      if (result) result = decoder.feed(row.input.substr(cut), out);
      if (result) result = decoder.finish();
      EXPECT_EQ(out, row.expected) << row.name << " split at " << cut;
      if (row.failure.empty()) {
        EXPECT_TRUE(result.has_value()) << row.name << " split at " << cut;
        continue;
      }
      ASSERT_FALSE(result.has_value()) << row.name << " split at " << cut;
      EXPECT_EQ(result.error().message, row.failure);
      // A failed decoder stays failed: its buffered state is gone, so nothing more is decoded.
      const Result<void> again = decoder.feed("data: z\n\n", out);
      ASSERT_FALSE(again.has_value());
      EXPECT_EQ(again.error().message, row.failure);
      EXPECT_EQ(out, row.expected) << row.name;
    }
  }
}

TEST(SseDecoder, FeedAfterFinishFails) {
  Decoder decoder;
  std::vector<Event> out;
  ASSERT_TRUE(decoder.finish().has_value());
  const Result<void> result = decoder.feed("data: a\n\n", out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "server-sent events fed after the end of the stream");
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace libdrov::base::sse
