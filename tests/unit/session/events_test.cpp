/*
 * Checks how the agent events of a turn become numbered events at a session's subscriber. Text
 * passes through a TextFilter, which keeps back a tail that might be the start of a tool-call tag
 * and releases it at a stage end, an error or the end of the turn. Numbers belong to the session's
 * event channel and start again with a new subscriber. The sessions live in the shared
 * SessionManager, so each test uses ids of its own.
 */
#include "session/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/session/session_test_support.h"

namespace libdrov::session {
namespace {

using testing::LiveSession;
namespace ev = llm::agents::agent_event;
using llm::agents::AgentEvent;
using llm::agents::AgentStage;

std::vector<std::string> texts_of(const std::vector<CoreEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.event_type == CoreEventType::Text) out.push_back(e.text.value_or("<none>"));
  }
  return out;
}

// The tag is 23 bytes long. The filter holds back up to 22 bytes of plain text, the longest piece
// that could still be an unfinished tag.
const std::string kOpen = "<agent_tool_calls_json>";

struct FilterCase {
  std::string name;
  std::vector<std::string> pieces;
  std::vector<std::string> sent_while_streaming;  // Text events before the stage ends
  std::vector<std::string> sent_at_stage_end;     // Text events the flush adds
};

TEST(TurnEventsTest, TextFilterHoldsBackAndFlushes) {
  const std::string blocked = "[{\"id\":\"c1\",\"name\":\"core_view\",\"arguments\":{\"path\":\"a\"}}]";
  // A complete block reaches the user as a readable list with indented arguments, not as the JSON
  // the model wrote.
  const std::string rendered =
      kOpen + "\n- core_view (id=c1)\n  {\n    \"path\": \"a\"\n  }\n</agent_tool_calls_json>";
  const auto byte_by_byte = [](const std::string& text) {
    std::vector<std::string> pieces;
    for (const char c : text) pieces.emplace_back(1, c);
    return pieces;
  };
  // Of 30 plain bytes, 30 - 22 = 8 are sent. When byte 8 is the first half of a two-byte
  // character, the cut moves back to 7 so that no event holds broken UTF-8. After a closed block,
  // 25 bytes send 3; fed one at a time, they send one byte each from the 23rd on. A block that is
  // cut off cannot be parsed, so it is shown without white space, even inside strings: `a b`
  // becomes `ab`.
  const std::vector<FilterCase> cases = {
      {"word then block", {"Hello" + kOpen + blocked}, {"Hello"}, {rendered}},
      {"tag split across pieces",
       {"abc" + kOpen.substr(0, 12), kOpen.substr(12) + "["},
       {"abc"},
       {kOpen + "\n[\n</agent_tool_calls_json>"}},
      {"30 bytes without tag", {std::string(30, 'x')}, {std::string(8, 'x')}, {std::string(22, 'x')}},
      {"multi-byte character straddles the cut",
       {std::string(7, 'x') + "\xC3\xA9" + std::string(21, 'y')},
       {std::string(7, 'x')},
       {"\xC3\xA9" + std::string(21, 'y')}},
      {"short text all pending", {"hi"}, {}, {"hi"}},
      {"empty piece ignored", {"", "ok"}, {}, {"ok"}},
      {"closed block ends at its tag",
       {"A" + kOpen + blocked + "</agent_tool_calls_json>" + std::string(25, 'z')},
       {"A", rendered, std::string(3, 'z')},
       {std::string(22, 'z')}},
      {"a block one byte per piece, every tag split at every place",
       byte_by_byte("A" + kOpen + blocked + "</agent_tool_calls_json>" + std::string(25, 'z')),
       {"A", rendered, "z", "z", "z"},
       {std::string(22, 'z')}},
      {"cut off block renders without white space",
       {kOpen + "[{\"name\": \"core_view\", \"arguments\": {\"path\": \"a b"},
       {},
       {kOpen + "\n[{\"name\":\"core_view\",\"arguments\":{\"path\":\"ab\n</agent_tool_calls_json>"}},
  };
  for (const auto& c : cases) {
    LiveSession session("filter-" + c.name);
    TextFilter filter;
    for (const auto& piece : c.pieces) emit_turn_events(session.id(), filter, ev::Text{piece});
    EXPECT_EQ(texts_of(session.sink().events()), c.sent_while_streaming) << c.name;
    // The stage end must release the held text before its own event, so StageEnd is the last one.
    emit_turn_events(session.id(), filter, ev::StageEnd{AgentStage::Answering});
    std::vector<std::string> all = c.sent_while_streaming;
    all.insert(all.end(), c.sent_at_stage_end.begin(), c.sent_at_stage_end.end());
    EXPECT_EQ(texts_of(session.sink().events()), all) << c.name;
    EXPECT_EQ(session.sink().events().back().event_type, CoreEventType::StageEnd) << c.name;
    // The filter must be as new afterwards, or text of one stage would leak into the next.
    EXPECT_EQ(filter.state, TextFilterState{}) << c.name;
  }
}

TEST(TurnEventsTest, WholeTurnIsNumberedWithoutGapsAndEndsWithEnd) {
  LiveSession session("turn-seq");
  TextFilter filter;
  llm::billing::TokenStatsRecord request;
  // The other counts of this record stay at their defaults and must arrive as 0. Its one estimate
  // flag sets both `tokenEstimated` and `inputEstimated`.
  request.output_tokens = 50;
  request.is_estimated = true;
  llm::billing::TokenStatsRecord total;
  total.input_tokens = 7;
  total.input_cached_tokens = 1;
  total.output_tokens = 2;
  total.output_thinking_tokens = 3;
  total.cache_creation_input_tokens = 4;
  const std::vector<AgentEvent> turn = {ev::StageStart{AgentStage::Thinking},
                                        ev::Text{"thinking about it, at some length"},
                                        ev::StageEnd{AgentStage::Thinking},
                                        ev::StageStart{AgentStage::Answering},
                                        ev::Text{"short"},
                                        ev::TokenStats{request, total},
                                        ev::End{}};
  for (const auto& e : turn) emit_turn_events(session.id(), filter, e);

  const auto events = session.sink().events();
  std::vector<nlohmann::json> got;
  for (const auto& e : events) got.push_back(testing::stable_json(e));
  const std::string id = session.id();
  // The time is 0 here to match what stable_json gives, since real times differ from run to run.
  const auto base = [&](const char* type, int seq) {
    return nlohmann::json{
        {"protocolVersion", 1}, {"sessionId", id}, {"tsMs", 0}, {"eventType", type}, {"seq", seq}};
  };
  std::vector<nlohmann::json> want;
  auto e1 = base("StageStart", 1);
  e1["stage"] = "__THINKING__";
  // The text has 33 bytes, so 33 - 22 = 11 go out at once and the rest follows at the stage end.
  auto e2 = base("Text", 2);
  e2["text"] = "thinking ab";
  auto e3 = base("Text", 3);
  e3["text"] = "out it, at some length";
  auto e4 = base("StageEnd", 4);
  e4["stage"] = "__THINKING__";
  auto e5 = base("StageStart", 5);
  e5["stage"] = "__ANSWERING__";
  // TokenStats does not flush the filter. It takes number 6 while `short`, only 5 bytes long, is
  // still held; End then releases that text as number 7.
  auto e6 = base("TokenStats", 6);
  e6.update({{"inputTokens", 0},
             {"inputCachedTokens", 0},
             {"outputTokens", 50},
             {"outputThinkingTokens", 0},
             {"cacheCreationInputTokens", 0},
             {"sessionInputTokens", 7},
             {"sessionInputCachedTokens", 1},
             {"sessionOutputTokens", 2},
             {"sessionOutputThinkingTokens", 3},
             {"sessionCacheCreationInputTokens", 4},
             {"tokenEstimated", true},
             {"inputEstimated", true}});
  auto e7 = base("Text", 7);
  e7["text"] = "short";
  auto e8 = base("End", 8);
  e8["stage"] = "__END__";
  want = {e1, e2, e3, e4, e5, e6, e7, e8};
  EXPECT_EQ(got, want);
  // The end flag is set for the End event alone, so a StageEnd does not close the stream.
  EXPECT_EQ(session.sink().end_flags(),
            (std::vector<bool>{false, false, false, false, false, false, false, true}));
  EXPECT_EQ(session.with_entry([](SessionEntry& e) { return read_cell(*e.turn).response_stage; }),
            ResponseStage::End);
}

TEST(DeliverCoreEventTest, NumberingRules) {
  LiveSession session("deliver-rules");
  // Without a subscriber the number is used up.
  unsubscribe_events(SessionManager::shared(), session.id());
  emit_core_event(session.id(), "lost");
  EXPECT_EQ(session.with_entry([](SessionEntry& e) { return read_cell(*e.events).event_seq; }), 1u);
  // A new subscriber starts again from 1.
  auto sink = std::make_shared<testing::RecordingSink>();
  ASSERT_TRUE(subscribe_events(SessionManager::shared(), session.id(), sink));
  EXPECT_EQ(subscribe_events(SessionManager::shared(), "no-such-session", sink).error().message,
            "Session not found");
  // With the last argument false, the event goes out without a number and uses none up.
  CoreEvent unnumbered = make_core_event(session.id(), CoreEventType::Error, 5);
  deliver_core_event(session.id(), unnumbered, false);
  // A number already set is kept and does not move the counter, which is why the next event is 1
  // and not 43.
  CoreEvent preset = make_core_event(session.id(), CoreEventType::Error, 5);
  preset.seq = 42;
  deliver_core_event(session.id(), preset, true);
  emit_core_event(session.id(), "first");
  std::vector<std::optional<std::uint64_t>> seqs;
  for (const auto& e : sink->events()) seqs.push_back(e.seq);
  EXPECT_EQ(seqs, (std::vector<std::optional<std::uint64_t>>{std::nullopt, 42, 1}));
  unsubscribe_events(SessionManager::shared(), session.id());
  emit_core_event(session.id(), "after unsubscribe");
  EXPECT_EQ(sink->events().size(), 3u);
  unsubscribe_events(SessionManager::shared(), "no-such-session");
  // An unknown session drops the event without failing.
  deliver_core_event("no-such-session", make_core_event("no-such-session", CoreEventType::Text, 0), true);
}

TEST(DeliverCoreEventTest, TurnEventsWithoutSubscriberUseUpNumbers) {
  LiveSession session("turn-events-unsubscribed");
  unsubscribe_events(SessionManager::shared(), session.id());
  TextFilter filter;
  // Thirty bytes send a Text event and hold the rest back; TokenStats is one event.
  emit_turn_events(session.id(), filter, ev::Text{std::string(30, 'x')});
  emit_turn_events(session.id(), filter, ev::TokenStats{});
  // One number went to the Text event and one to TokenStats, although nobody received them.
  EXPECT_EQ(session.with_entry([](SessionEntry& e) { return read_cell(*e.events).event_seq; }), 2u);
  auto sink = std::make_shared<testing::RecordingSink>();
  ASSERT_TRUE(subscribe_events(SessionManager::shared(), session.id(), sink));
  emit_turn_events(session.id(), filter, ev::TokenStats{});
  ASSERT_EQ(sink->events().size(), 1u);
  // The new subscription starts at 1, not at 3, and the 22 bytes still held in the filter are not
  // sent along with the figures.
  EXPECT_EQ(sink->events().front().seq, 1u);
  EXPECT_EQ(sink->events().front().output_tokens, 0u);
}

// An id held as a shared value and one given as plain text must count as equal when their
// characters are equal.
TEST(DeliverCoreEventTest, EventsCompareBySessionIdText) {
  const SharedSessionId shared("sess-a");
  EXPECT_EQ(make_core_event(shared, CoreEventType::Text, 1),
            make_core_event("sess-a", CoreEventType::Text, 1));
  EXPECT_NE(make_core_event(shared, CoreEventType::Text, 1),
            make_core_event("sess-b", CoreEventType::Text, 1));
  EXPECT_EQ(core_event_json(make_core_event(shared, CoreEventType::Text, 1))["sessionId"], "sess-a");
  EXPECT_EQ(CoreEvent{}.session_id.str(), "");
}

TEST(DeliverCoreEventTest, ConcurrentSendersReachTheSinkInNumberOrder) {
  LiveSession session("deliver-concurrent");
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) emit_core_event(session.id(), "x");
    });
  }
  for (auto& t : threads) t.join();
  const auto events = session.sink().events();
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads * kEach));
  // The threads' order is open, but position i must hold number i + 1. Taking a number and
  // delivering the event therefore have to be one step; if another sender could slip in between, a
  // higher number might arrive first.
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].seq, i + 1);
}

TEST(TurnEventsTest, StageStartSetsTheResponseStage) {
  LiveSession session("stage-start");
  TextFilter filter;
  emit_turn_events(session.id(), filter, ev::StageStart{AgentStage::Answering});
  EXPECT_EQ(session.with_entry([](SessionEntry& e) { return read_cell(*e.turn).response_stage; }),
            ResponseStage::Answering);
}

TEST(TurnEventsTest, HeldTextIsFlushedBeforeErrorAndEnd) {
  struct Case {
    std::string label;
    std::string piece;
    bool error;  // else the End of a cancelled turn
    std::vector<CoreEventType> types;
    std::string flushed;
  };
  // In the second row `x` is sent when the tag is recognised, and the open block is flushed just
  // before End. In the last row the empty piece leaves nothing held, so no empty Text event may
  // appear before the error.
  const std::vector<Case> cases = {
      {"error after pending text", "partial", true, {CoreEventType::Text, CoreEventType::Error}, "partial"},
      {"end after an open block",
       "x" + kOpen + "[",
       false,
       {CoreEventType::Text, CoreEventType::Text, CoreEventType::End},
       kOpen + "\n[\n</agent_tool_calls_json>"},
      {"error with nothing held", "", true, {CoreEventType::Error}, ""},
  };
  for (const auto& c : cases) {
    LiveSession session("flush-" + c.label);
    // The filter is shared with the callback because the error is sent by a separate function,
    // which must flush the text the callback has held back.
    auto filter = std::make_shared<TextFilter>();
    auto callback = make_turn_event_callback(session.id(), filter);
    (*callback)(ev::Text{c.piece});
    if (c.error) {
      emit_turn_error(session.id(), *filter, "boom");
    } else {
      (*callback)(ev::End{});
    }
    const auto events = session.sink().events();
    EXPECT_EQ(testing::types_of(events), c.types) << c.label;
    if (!c.flushed.empty()) {
      const auto texts = texts_of(events);
      EXPECT_EQ(texts.back(), c.flushed) << c.label;
    }
    if (c.error) {
      EXPECT_EQ(events.back().error_message, "boom") << c.label;
    }
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].seq, i + 1) << c.label;
  }
}

// The callback keeps the session's event channel from the start of the turn: a subscriber that
// comes or goes during the turn is the one its streamed text and figures reach, numbered afresh.
TEST(TurnEventsTest, TheTurnCallbackFollowsTheSubscriberOfItsSession) {
  LiveSession session("callback-subscriber");
  auto callback = make_turn_event_callback(session.id(), std::make_shared<TextFilter>());
  llm::billing::TokenStatsRecord request;
  request.output_tokens = 9;
  request.is_estimated = true;
  llm::billing::TokenStatsRecord total;
  total.output_tokens = 12;
  const std::string piece(30, 'a');  // sends 8 bytes, holds 22 back

  // The first subscriber gets 8 bytes here, and 22 stay in the filter, which outlives the change
  // of subscriber.
  callback->text(piece);
  auto later = std::make_shared<testing::RecordingSink>();
  ASSERT_TRUE(subscribe_events(SessionManager::shared(), session.id(), later));
  callback->token_stats(request, total);
  // The 22 held bytes and 30 new ones make 52, of which 30 are sent and 22 held again. The new
  // subscriber thus also receives text that arrived before it came.
  callback->text(piece);
  unsubscribe_events(SessionManager::shared(), session.id());
  // Nobody is subscribed now, so neither sink may grow.
  callback->text(piece);

  ASSERT_EQ(session.sink().events().size(), 1u);
  EXPECT_EQ(session.sink().events()[0].text, std::string(8, 'a'));
  const auto events = later->events();
  ASSERT_EQ(events.size(), 2u);
  // The time is copied from the received event so that the whole event can be compared.
  CoreEvent stats = make_core_event(session.id(), CoreEventType::TokenStats, events[0].ts_ms);
  stats.seq = 1;
  // Counts that were not given are sent as 0, not left out, so they are zeroed before the two
  // expected ones are set.
  for (auto* count : token_counts(stats)) *count = 0;
  stats.output_tokens = 9;
  stats.session_output_tokens = 12;
  stats.token_estimated = true;
  stats.input_estimated = true;
  EXPECT_EQ(events[0], stats);
  EXPECT_EQ(events[1].seq, 2u);
  EXPECT_EQ(events[1].text, std::string(30, 'a'));
  // A session that is not live when the turn starts drops what its callback sends.
  auto orphan = make_turn_event_callback("no-such-session", std::make_shared<TextFilter>());
  // These calls have no expectation to meet; they must simply return.
  orphan->text(piece);
  orphan->token_stats(request, total);
  (*orphan)(llm::agents::agent_event::End{});
}

}  // namespace
}  // namespace libdrov::session
