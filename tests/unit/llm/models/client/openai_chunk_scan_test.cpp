/*
 * Holds two quick ways of reading a streamed chat chunk to the results of the full JSON reader.
 * The scan takes events of a plain form and declines the rest, and a skeleton kept from one
 * scanned chunk reads later events that differ from it in their content text. The reference value
 * comes from parse_chunk followed by stream_item. Both quick ways can write into a chunk that
 * already holds data, so the tests pass in used chunks as well as new ones. The last test checks
 * the byte masks of text_block that mark where plain text ends.
 */
#include "llm/models/client/openai_chunk_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm/models/client/json_scan.h"
#include "llm/models/client/openai_wire.h"

namespace libdrov::llm::models::client {
namespace {

// An event read quickly gives the value of the full reader.
void expect_agrees(const std::string& name, const std::string& event, bool expect_scanned) {
  const auto scanned = scan_plain_chunk(event);
  EXPECT_EQ(scanned.has_value(), expect_scanned) << name;
  // A declined event is not put to the full reader, because some of those in the tables are valid
  // chunks and others are broken JSON.
  if (!scanned) return;
  const auto record = parse_chunk(event);
  ASSERT_TRUE(record.has_value()) << name << ": " << record.error().message;
  const ChatChunk full = stream_item(std::move(*record));
  EXPECT_TRUE(*scanned == full) << name << ": " << to_json(*scanned).dump() << " against "
                                << to_json(full).dump();
}

// Every event read quickly gives the value of the full reader; the others are left to it.
TEST(PlainChunkScan, AgreesWithTheFullReaderOrDeclines) {
  struct Case {
    std::string name;
    std::string event;
    bool scanned;
  };
  const std::vector<Case> cases = {
      {"content",
       R"({"id":"r1","object":"chat.completion.chunk","created":7,"model":"m","choices":[{"index":0,)"
       R"("delta":{"content":"a few words"},"finish_reason":null}]})",
       true},
      {"role and empty content", R"({"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})",
       true},
      {"finish reason, logprobs null", R"({"choices":[{"delta":{},"finish_reason":"stop","logprobs":null}]})",
       true},
      {"every finish reason",
       R"({"choices":[{"finish_reason":"length"},{"finish_reason":"tool_calls","index":1},)"
       R"({"finish_reason":"content_filter","index":2},{"finish_reason":"function_call","index":3}]})",
       true},
      {"no choices", R"({"choices":[],"usage":null,"service_tier":"default","system_fingerprint":"fp"})",
       true},
      {"nulls everywhere",
       R"({"id":null,"choices":[{"delta":{"content":null,"role":null,"refusal":null,"tool_calls":null,)"
       R"("function_call":null}}],"created":null,"model":null,"object":null})",
       true},
      {"simple escapes", R"({"choices":[{"delta":{"content":"a\nb\t\"c\"\\\/\r\b\f"}}]})", true},
      {"whitespace", " \t\r\n{ \"choices\" : [ { \"index\" : 4294967295 } ] , \"created\" : 0 }\n ", true},
      {"largest created", R"({"choices":[],"created":18446744073709551615})", true},
      {"refusal", R"({"choices":[{"delta":{"refusal":"no"}}]})", true},
      {"two choices with their own deltas",
       R"({"system_fingerprint":"fp","choices":[{"index":0,"delta":{"role":"assistant","content":"x"}},)"
       R"({"delta":{"refusal":"r","content":null},"index":1,"finish_reason":"stop"}],"id":"i","model":"m"})",
       true},
      {"members in reverse order",
       R"({"usage":null,"system_fingerprint":"f","service_tier":"s","object":"o","model":"m","id":"i",)"
       R"("created":3,"choices":[{"logprobs":null,"finish_reason":"stop","delta":{"tool_calls":null,)"
       R"("role":"assistant","refusal":null,"function_call":null,"content":"c"},"index":2}]})",
       true},
      {"second choice declines", R"({"choices":[{"delta":{"content":"x"}},{"delta":{"content":2}}]})", false},
      {"choices missing", R"({"id":"x"})", false},
      {"choices not a list", R"({"choices":{}})", false},
      {"unknown finish reason", R"({"choices":[{"finish_reason":"eos"}]})", false},
      {"content of the wrong type", R"({"choices":[{"delta":{"content":1}}]})", false},
      {"unknown key", R"({"choices":[],"x":1})", false},
      {"repeated key", R"({"choices":[],"choices":[{}]})", false},
      {"usage", R"({"choices":[],"usage":{"prompt_tokens":1}})", false},
      {"tool calls", R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c"}]}}]})", false},
      {"escaped key", R"({"choices":[],"\u0069d":"x"})", false},
      {"unicode escape", R"({"choices":[{"delta":{"content":"\u00e9"}}]})", false},
      {"non-ASCII text", "{\"choices\":[{\"delta\":{\"content\":\"\xC3\xA9\"}}]}", false},
      {"raw control character", "{\"choices\":[{\"delta\":{\"content\":\"a\x01\"}}]}", false},
      {"index too large", R"({"choices":[{"index":4294967296}]})", false},
      {"leading zero", R"({"choices":[{"index":01}]})", false},
      {"fractional created", R"({"choices":[],"created":1.5})", false},
      {"negative created", R"({"choices":[],"created":-1})", false},
      {"created too large", R"({"choices":[],"created":18446744073709551616})", false},
      {"logprobs", R"({"choices":[{"logprobs":{"content":[]}}]})", false},
      {"trailing characters", R"({"choices":[]} x)", false},
      {"trailing comma", R"({"choices":[],})", false},
      {"cut short", R"({"choices":[{"delta":{"content":"a)", false},
      {"a list", R"([null,[]])", false},
      {"nullx", R"({"choices":[],"id":nullx})", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) expect_agrees(c.name, c.event, c.scanned);
}

// Integers are checked against their bound digit by digit: the cases stand at the bound, one
// past it, and past it in the last digit or before it.
TEST(PlainChunkScan, ReadsIntegersUpToTheirBoundExactly) {
  struct Case {
    std::string number;
    bool fits;
  };
  // The bound is 4294967295, the largest 32-bit value. 429496729 is that bound without its last
  // digit, so one more digit may follow if it is at most 5: 4294967295 fits and 4294967296 does
  // not. Arithmetic that wrapped in 32 bits would turn 4294967299 into 3 and accept it.
  const std::vector<Case> indexes = {
      {"0", true},
      {"9", true},
      {"429496729", true},
      {"4294967295", true},
      {"4294967296", false},
      {"4294967299", false},
      {"4294967300", false},
      {"5000000000", false},
      {"9999999999", false},
      {"42949672950", false},
      {"42949672959", false},
  };
  for (const Case& c : indexes) {
    expect_agrees("index " + c.number, R"({"choices":[{"index":)" + c.number + "}]}", c.fits);
  }
  // The same places around the largest 64-bit value, 18446744073709551615. 18446744073709551620
  // goes past it before the last digit, and 184467440737095516150 is ten times the bound, one
  // digit too long.
  const std::vector<Case> created = {
      {"1844674407370955161", true},   {"18446744073709551609", true},  {"18446744073709551615", true},
      {"18446744073709551616", false}, {"18446744073709551619", false}, {"18446744073709551620", false},
      {"19000000000000000000", false}, {"99999999999999999999", false}, {"184467440737095516150", false},
  };
  for (const Case& c : created) {
    expect_agrees("created " + c.number, R"({"choices":[],"created":)" + c.number + "}", c.fits);
  }
}

// A chunk is read into the one read before it, whose strings and choices keep their room: each
// reading gives what it gives into a new chunk, whatever the one before held.
TEST(PlainChunkScan, ReadsIntoAChunkReadBeforeAsIntoANewOne) {
  // The events differ in what they set: long and short ids, members given as null, members left
  // out, and no choice, one or two. An id left over from the first event would show after the
  // second, which has none.
  const std::vector<std::string> events = {
      R"({"id":"chatcmpl-a-long-identifier","object":"chat.completion.chunk","created":7,"model":"m",)"
      R"("service_tier":"default","system_fingerprint":"fp","choices":[{"index":0,"delta":{"content":"x"}}]})",
      R"({"choices":[{"delta":{"content":"a few words of text","role":"assistant"}}]})",
      R"({"id":"short","object":null,"created":null,"choices":[]})",
      R"({"id":"chatcmpl-a-long-identifier","model":"another model name","choices":[{"finish_reason":"stop"},)"
      R"({"index":1,"delta":{"refusal":"no"}}]})",
      R"({"object":"chat.completion.chunk","choices":[{"index":0}],"usage":null})",
  };
  // All 25 ordered pairs are tried, each event after itself included, since what is left behind
  // depends on which one came first.
  for (const std::string& before : events) {
    for (const std::string& after : events) {
      ChatChunk reused;
      ASSERT_TRUE(scan_plain_chunk(before, reused)) << before;
      ASSERT_TRUE(scan_plain_chunk(after, reused)) << after;
      const auto fresh = scan_plain_chunk(after);
      ASSERT_TRUE(fresh.has_value()) << after;
      EXPECT_TRUE(reused == *fresh) << before << " then " << after << ": " << to_json(reused).dump();
    }
  }
}

// The room may last have held a chunk of the full reader, with members the quick reading never
// sets (reasoning, tool calls, log probabilities) and more choices than the next chunk has.
TEST(PlainChunkScan, ReadsIntoAChunkOfTheFullReaderAsIntoANewOne) {
  const std::string full_event =
      R"({"id":"x","choices":[{"index":0,"delta":{"role":"assistant","content":"a","reasoning_content":"r",)"
      R"("refusal":"no","function_call":{"name":"f","arguments":"{}"},"tool_calls":[{"index":0,"id":"c",)"
      R"("type":"function","function":{"name":"f","arguments":"{}"}}]},"finish_reason":"tool_calls",)"
      R"("logprobs":{"content":[]}},{"index":1,"delta":{"content":"b"}},{"index":2,"delta":{}}]})";
  auto record = parse_chunk(full_event);
  ASSERT_TRUE(record.has_value()) << record.error().message;
  const ChatChunk full = stream_item(std::move(*record));
  // Makes sure the room really holds what the test is about: without three choices, tool calls and
  // log probabilities the comparisons below would pass without showing that these are cleared.
  ASSERT_TRUE(full.choices.size() == 3 && full.choices[0].delta.tool_calls && full.choices[0].logprobs);
  // The events have one, two and one choices against the three in the room, and members to be
  // cleared are left out, empty or null, so old values must go in each of these forms.
  for (const std::string& after : {std::string(R"({"choices":[{"delta":{"content":"next"}}]})"),
                                   std::string(R"({"choices":[{"index":0,"delta":{},"logprobs":null},{}]})"),
                                   std::string(R"({"choices":[{"finish_reason":null}]})")}) {
    ChatChunk reused = full;
    ASSERT_TRUE(scan_plain_chunk(after, reused)) << after;
    const auto fresh = scan_plain_chunk(after);
    ASSERT_TRUE(fresh.has_value()) << after;
    EXPECT_TRUE(reused == *fresh) << after << ": " << to_json(reused).dump();
  }
}

// EXPECT is used because ASSERT can only stand in a function returning void. A failed reading
// marks the test as failed and gives an empty chunk, so the caller's comparison still has a value
// to work on.
ChatChunk full_reading(const std::string& event) {
  auto record = parse_chunk(event);
  EXPECT_TRUE(record.has_value()) << event;
  return record ? stream_item(std::move(*record)) : ChatChunk{};
}

// A chunk with the kept bytes around plain text reads as the full reader reads it, into a new
// chunk, into the kept one and into one the full reader filled with members the quick reading
// never sets; any other chunk leaves the room as it was, for the scan to read.
TEST(ChunkSkeleton, AChunkThatFitsReadsAsTheFullReaderReadsIt) {
  const std::string minimal = R"({"choices":[{"delta":{"content":"first"}}]})";
  const std::string full =
      R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":7,"model":"m","system_fingerprint":"fp",)"
      R"("service_tier":"default","choices":[{"index":3,"delta":{"role":"assistant","content":"first","refusal":null},)"
      R"("finish_reason":null,"logprobs":null}]})";
  // Swaps the first occurrence of from and needs it to be there: with no match find gives npos,
  // and replace then throws std::out_of_range.
  const auto replaced = [](std::string event, std::string_view from, std::string_view to) {
    return event.replace(event.find(from), from.size(), to);
  };
  // Relies on "first" standing just once in each kept event, as the content text.
  const auto with_text = [&](const std::string& event, std::string_view text) {
    return replaced(event, "first", text);
  };
  // A room the full reader filled: reasoning, tool calls, log probabilities and a second choice.
  const ChatChunk filled = full_reading(
      R"({"id":"x","choices":[{"index":0,"delta":{"role":"assistant","content":"a","reasoning_content":"r",)"
      R"("tool_calls":[{"index":0,"id":"c","type":"function","function":{"name":"f","arguments":"{}"}}]},)"
      R"("logprobs":{"content":[]}},{"index":1,"delta":{"content":"b"}}]})");
  struct Case {
    std::string name;
    std::string kept;
    std::string event;
    bool fits;
  };
  // A fit needs the same bytes before and after the text, and text without quotes, backslashes,
  // control or non-ASCII bytes. x","role":"assistant shows why the text is checked too: put in its
  // place it gives sound JSON with the kept beginning and end, yet the content is just x. Trailing
  // whitespace is refused although the JSON is sound, since the end no longer matches.
  const std::vector<Case> cases = {
      {"minimal, other text", minimal, with_text(minimal, "tok000123 "), true},
      {"every member, other text", full, with_text(full, "a longer piece of text than the first"), true},
      {"empty text", full, with_text(full, ""), true},
      {"the same chunk", minimal, minimal, true},
      {"an escape", minimal, with_text(minimal, R"(a\nb)"), false},
      {"an escaped quote", minimal, with_text(minimal, R"(say \"hi\")"), false},
      {"text that closes the string early", minimal, with_text(minimal, R"(x","role":"assistant)"), false},
      {"non-ASCII text", minimal, with_text(minimal, "caf\xC3\xA9"), false},
      {"a control character", minimal, with_text(minimal, "a\tb"), false},
      {"another id", full, replaced(with_text(full, "x"), "chatcmpl-1", "chatcmpl-2"), false},
      {"a finish reason", full,
       replaced(with_text(full, "x"), R"("finish_reason":null)", R"("finish_reason":"stop")"), false},
      {"trailing whitespace", minimal, with_text(minimal, "x") + " ", false},
      {"shorter than the kept bytes", minimal, R"({"choices":[]})", false},
  };
  for (const Case& c : cases) {
    ChunkSkeleton skeleton;
    const auto kept = scan_plain_chunk(c.kept);
    ASSERT_TRUE(kept.has_value()) << c.name;
    // The event and the chunk must belong together: a later reading that fits has to give the
    // other members of this chunk around its new text.
    skeleton.keep(c.kept, *kept);
    ASSERT_FALSE(skeleton.empty()) << c.name;
    for (const ChatChunk& before : {ChatChunk{}, *kept, filled}) {
      // A copy, since the untouched value is needed afterwards to show that a refused event
      // changed nothing.
      ChatChunk room = before;
      EXPECT_EQ(skeleton.read(c.event, room), c.fits) << c.name << ": " << c.event;
      if (c.fits) {
        EXPECT_TRUE(room == full_reading(c.event)) << c.name << ": " << to_json(room).dump();
      } else {
        EXPECT_TRUE(room == before) << c.name;
      }
    }
  }
}

// Only a chunk whose one content string stands plainly after its key can be kept.
TEST(ChunkSkeleton, KeepsOnlyAChunkWithOnePlainContentString) {
  struct Case {
    std::string name;
    std::string event;
    bool kept;
  };
  // Searching for the word content alone would stop too early in the first event: it is also the
  // model name, part of the id and the role. In the id the quotes are escaped, so the bytes
  // "content":" occur just once, before the real text. The content a\/b is three characters in the
  // chunk but four bytes in the event, so the event's bytes can't stand for the text.
  const std::vector<Case> cases = {
      {"content after other members named content",
       R"({"model":"content","id":"\"content\":\"","choices":[{"delta":{"role":"content","content":"hi"}}]})",
       true},
      {"two choices", R"({"choices":[{"delta":{"content":"a"}},{"index":1,"delta":{"content":"b"}}]})",
       false},
      {"no content", R"({"choices":[{"delta":{"role":"assistant"}}]})", false},
      {"null content", R"({"choices":[{"delta":{"content":null}}]})", false},
      {"no choice", R"({"choices":[]})", false},
      {"an escape in the content", R"({"choices":[{"delta":{"content":"a\/b"}}]})", false},
      {"whitespace before the string", R"({"choices":[{"delta":{"content": "a"}}]})", false},
  };
  for (const Case& c : cases) {
    // Every event here must pass the scan, so a skeleton that stays empty is the decision of keep
    // and not of the scan.
    const auto chunk = scan_plain_chunk(c.event);
    ASSERT_TRUE(chunk.has_value()) << c.name;
    ChunkSkeleton skeleton;
    skeleton.keep(c.event, *chunk);
    EXPECT_EQ(!skeleton.empty(), c.kept) << c.name;
    if (!c.kept) continue;
    // What it keeps stands for the chunk itself.
    ChatChunk room;
    ASSERT_TRUE(skeleton.read(c.event, room)) << c.name;
    EXPECT_TRUE(room == full_reading(c.event)) << c.name;
  }
}

// Plain text is read several bytes at a time, so the byte that ends it is tried at every place
// of strings long and short, and so is a string cut short.
TEST(PlainChunkScan, FindsTheByteThatEndsPlainTextWhereverItStands) {
  struct Stop {
    std::string name;
    std::string bytes;
    bool scanned;
  };
  const std::vector<Stop> stops = {
      {"unit separator", "\x1F", false},
      {"space", " ", true},
      {"tilde", "~", true},
      {"delete", "\x7F", false},
      {"high byte", "\x80", false},
      {"e acute", "\xC3\xA9", false},
      {"escaped line end", "\\n", true},
      {"escaped quote", "\\\"", true},
      {"unicode escape", "\\u0041", false},
  };
  const std::string head = R"({"choices":[{"delta":{"content":")";
  for (std::size_t length = 1; length <= 20; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const Stop& stop : stops) {
        // The stop takes the place of one letter, so with an escape or a two-byte character the
        // text is longer than length: the escaped line end at 2 of 4 gives aa\nb, five bytes.
        const std::string text = std::string(at, 'a') + stop.bytes + std::string(length - at - 1, 'b');
        expect_agrees(stop.name + " at " + std::to_string(at) + " of " + std::to_string(length),
                      head + text + R"("}}]})", stop.scanned);
      }
    }
    // The input ends inside the string with no quote to stop at, so the scan has to notice the end
    // of its input and decline.
    expect_agrees("cut short after " + std::to_string(length), head + std::string(length, 'a'), false);
    expect_agrees("plain " + std::to_string(length), head + std::string(length, 'a') + R"("}}]})", true);
  }
}

// The mask of a block is made by one instruction where the machine has it and by multiplication
// elsewhere: both give, for every byte value at every place of a block, the bit of the bytes
// that end a plain run; and so for blocks with several such bytes.
TEST(PlainChunkScan, BothFormsOfTheBlockMaskMarkTheBytesThatEndPlainText) {
  // Spells the rule out one byte at a time as the reference for both forms. Bit i stands for byte
  // i, so a quote at place 3 of a block of letters gives 8. The mask is 32 bits wide, so a block
  // can have at most 32 bytes here.
  const auto expected = [](const std::string& block) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
      const auto c = static_cast<unsigned char>(block[i]);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') bits |= std::uint32_t{1} << i;
    }
    return bits;
  };
  std::vector<std::string> blocks;
  for (std::size_t at = 0; at < text_block::kSize; ++at) {
    for (int value = 0; value < 256; ++value) {
      std::string block(text_block::kSize, 'a');
      block[at] = static_cast<char>(value);
      blocks.push_back(block);
    }
  }
  // The literal is split because a hex escape takes in every hex digit after it: the b after \x01
  // and the e after \xFF would become part of the escape. kSize bytes are copied from it, so kSize
  // may not exceed the literal's length. The bytes at places 0, 2, 4, 6 and 7 end a plain run,
  // which makes the low eight bits of the mask 0xD5.
  blocks.push_back(
      std::string("\x01"
                  "b\"c\\d\x7F\xFF"
                  "e f g h i j",
                  text_block::kSize));
  // With every byte a quote, all places of the mask are set; bits that ran into each other in the
  // multiplication would show here.
  blocks.push_back(std::string(text_block::kSize, '"'));
  for (const std::string& block : blocks) {
    const text_block::Bytes stops = text_block::stops(block.data());
    EXPECT_EQ(text_block::mask(stops), expected(block)) << testing::PrintToString(block);
    EXPECT_EQ(text_block::mask_by_multiply(stops), expected(block)) << testing::PrintToString(block);
  }
}

}  // namespace
}  // namespace libdrov::llm::models::client
