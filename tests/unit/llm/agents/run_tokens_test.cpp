/*
 * Checks how token figures are kept for one request, for the whole run and for the session while
 * an answer streams in. Each round starts from an estimated input, streamed text adds estimated
 * output, and usage reported by the provider then takes the place of the estimates. The caller
 * owns the session record and passes it to each call that changes it, while the accounting object
 * keeps the request and run figures itself. A recorder collects the TokenStats events, which shows
 * when figures are sent as well as what they hold. The remaining tests cover the server
 * identification, callbacks that fail and the debug log.
 */
#include "llm/agents/run_tokens.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "support/log_child.h"

namespace libdrov::llm::agents {

// Absent optional fields print as "-", so a missing server text can be told from an empty one. The
// estimated mark appears only when it is set, which makes a difference in that flag alone visible
// in a printed record.
void PrintTo(const billing::TokenStatsRecord& r, std::ostream* out) {
  *out << "{in " << r.input_tokens << ", cached " << r.input_cached_tokens << ", out " << r.output_tokens
       << ", thinking " << r.output_thinking_tokens << ", creation " << r.cache_creation_input_tokens
       << (r.is_estimated ? ", estimated" : "") << ", id " << r.response_id.value_or("-") << ", model "
       << r.server_model.value_or("-") << ", fingerprint " << r.system_fingerprint.value_or("-")
       << ", created " << (r.server_created ? std::to_string(*r.server_created) : "-") << "}";
}

namespace {

using agent_event::TokenStats;
using std::chrono::milliseconds;

// Collects every TokenStats the bookkeeping sends.
struct Recorder {
  // Shared with the callbacks, so events that arrive through a copy of a callback still end up in
  // the same list.
  std::shared_ptr<std::vector<TokenStats>> seen = std::make_shared<std::vector<TokenStats>>();
  EventCallback callback() const {
    // Copying the pointer into a local keeps the lambda from capturing this, so the callback stays
    // usable even if it outlives the recorder.
    auto sink = seen;
    return std::make_shared<const std::function<void(const AgentEvent&)>>([sink](const AgentEvent& event) {
      // Events of other kinds are passed over, so they do not disturb the counts and positions the
      // tests compare.
      if (const auto* stats = std::get_if<TokenStats>(&event)) sink->push_back(*stats);
    });
  }
};

// The parameters follow the order in, cached, out, thinking, creation. The server fields stay
// unset, so a comparison with such a record also checks that no server text has crept in.
billing::TokenStatsRecord figures(std::uint32_t in, std::uint32_t cached, std::uint32_t out,
                                  std::uint32_t thinking, std::uint32_t creation, bool estimated) {
  billing::TokenStatsRecord r;
  r.input_tokens = in;
  r.input_cached_tokens = cached;
  r.output_tokens = out;
  r.output_thinking_tokens = thinking;
  r.cache_creation_input_tokens = creation;
  r.is_estimated = estimated;
  return r;
}

models::NormalizedUsage usage(std::uint64_t in, std::uint64_t cached, std::uint64_t out,
                              std::uint64_t thinking, std::uint64_t creation) {
  return {.input_tokens = in,
          .input_cached_tokens = cached,
          .output_tokens = out,
          .output_thinking_tokens = thinking,
          .cache_creation_input_tokens = creation};
}

// One call on the bookkeeping.
struct Step {
  // Round, Answer and Reasoning use the estimate, Usage uses the reported figures. The field a
  // step does not need stays at zero and is not read.
  enum Kind { Round, Answer, Reasoning, Usage } kind;
  std::uint32_t estimate = 0;
  models::NormalizedUsage reported{};
};
Step round(std::uint32_t estimate) { return {Step::Round, estimate, {}}; }
Step answer(std::uint32_t estimate) { return {Step::Answer, estimate, {}}; }
Step reasoning(std::uint32_t estimate) { return {Step::Reasoning, estimate, {}}; }
Step reported(models::NormalizedUsage u) { return {Step::Usage, 0, u}; }

// Turns a step into the matching call. The session is passed by reference and changes in place, so
// the steps of a row have to be applied in order to the same record.
void apply(RunTokenAccounting& run, const Step& step, billing::TokenStatsRecord& session,
           const EventCallback& callback) {
  switch (step.kind) {
    case Step::Round: run.round_start(step.estimate, session, callback); break;
    case Step::Answer: run.streamed_text(step.estimate, false, session, callback); break;
    case Step::Reasoning: run.streamed_text(step.estimate, true, session, callback); break;
    case Step::Usage: run.calibrate(step.reported, session, callback); break;
  }
}

TEST(RunTokenAccounting, EstimatesGiveWayToReportedUsage) {
  struct Row {
    const char* name;
    // A session near the top of 32 bits saturates. From 4,294,967,290 an estimate of 10 stops at
    // 4,294,967,295, having added only 5. The report then takes back the whole 10 and adds 3,
    // which ends at 4,294,967,288, lower than the session was before.
    billing::TokenStatsRecord session_before;
    std::vector<Step> steps;
    // The current round only: these figures start again at each round start.
    billing::TokenStatsRecord request;
    // The sum over the rounds of this run. In the row with two rounds, inputs of 90 and 250 give
    // 340, and outputs of 10 and 20 give 30.
    billing::TokenStatsRecord run;
    // What the session held before plus the figures of the run: 5000 + 340 gives an input of 5340
    // and 300 + 30 an output of 330. Its estimated flag is separate from the other two and stays
    // false while there are only estimates; it takes a report to change it.
    billing::TokenStatsRecord session;
  };
  const billing::TokenStatsRecord fresh = figures(0, 0, 0, 0, 0, false);
  // Input and output are calibrated separately, and the figures stay estimated until both have
  // been reported. Reports are cumulative within a round, so only the growth counts: output 30,
  // then 4 estimated tokens, then a report of 41 gives 41, not 75. A smaller or empty report takes
  // nothing away. Reasoning counts as output too, so estimates of 5 and 3 make an output of 8 with
  // 3 of it thinking. Text that comes after the last report is added to it as an estimate without
  // setting the flag again.
  const std::vector<Row> rows = {
      {"estimates only",
       fresh,
       {round(1000), answer(5), reasoning(3)},
       figures(1000, 0, 8, 3, 0, true),
       figures(1000, 0, 8, 3, 0, true),
       figures(1000, 0, 8, 3, 0, false)},
      {"usage at the end replaces both estimates",
       fresh,
       {round(1000), reasoning(3), answer(5), reported(usage(900, 0, 20, 4, 0))},
       figures(900, 0, 20, 4, 0, false),
       figures(900, 0, 20, 4, 0, false),
       figures(900, 0, 20, 4, 0, false)},
      {"the same usage reported twice counts once",
       fresh,
       {round(1000), answer(5), reported(usage(900, 0, 20, 0, 0)), reported(usage(900, 0, 20, 0, 0))},
       figures(900, 0, 20, 0, 0, false),
       figures(900, 0, 20, 0, 0, false),
       figures(900, 0, 20, 0, 0, false)},
      {"cumulative usage adds only what grew",
       fresh,
       {round(100), reported(usage(90, 10, 0, 0, 5)), answer(7), reported(usage(90, 10, 30, 2, 5)), answer(4),
        reported(usage(95, 10, 41, 2, 5))},
       // Each output report counts the text streamed before it: the last one is the whole output.
       figures(95, 10, 41, 2, 5, false),
       figures(95, 10, 41, 2, 5, false),
       figures(95, 10, 41, 2, 5, false)},
      {"a count at the start and one at the end give the end's output",
       fresh,
       {round(1000), reported(usage(1000, 0, 1, 0, 0)), reasoning(4), answer(10),
        reported(usage(0, 0, 50, 0, 0))},
       // The end's report leaves the input out; the input reported at the start still stands.
       figures(1000, 0, 50, 0, 0, false),
       figures(1000, 0, 50, 0, 0, false),
       figures(1000, 0, 50, 0, 0, false)},
      {"input alone keeps the output estimate and stays estimated",
       fresh,
       {round(1000), answer(6), reported(usage(900, 100, 0, 0, 0))},
       figures(900, 100, 6, 0, 0, true),
       figures(900, 100, 6, 0, 0, true),
       figures(900, 100, 6, 0, 0, true)},
      {"output alone keeps the input estimate and stays estimated",
       fresh,
       {round(1000), answer(6), reported(usage(0, 0, 12, 0, 0))},
       figures(1000, 0, 12, 0, 0, true),
       figures(1000, 0, 12, 0, 0, true),
       figures(1000, 0, 12, 0, 0, true)},
      {"text after output was reported adds to it",
       fresh,
       {round(10), answer(5), reported(usage(8, 0, 6, 0, 0)), answer(3)},
       figures(8, 0, 9, 0, 0, false),
       figures(8, 0, 9, 0, 0, false),
       figures(8, 0, 9, 0, 0, false)},
      {"a second round is measured from its baseline",
       figures(5000, 1000, 300, 10, 0, false),
       {round(100), answer(4), reported(usage(90, 0, 10, 0, 0)), round(200), answer(9),
        reported(usage(250, 50, 20, 5, 0))},
       figures(250, 50, 20, 5, 0, false),
       figures(340, 50, 30, 5, 0, false),
       figures(5340, 1050, 330, 15, 0, false)},
      {"a report without figures between two counts nothing twice",
       fresh,
       {round(10), answer(5), reported(usage(90, 0, 10, 0, 0)), reported(usage(0, 0, 0, 0, 0)), answer(3),
        reported(usage(90, 0, 14, 0, 0))},
       figures(90, 0, 14, 0, 0, false),
       figures(90, 0, 14, 0, 0, false),
       figures(90, 0, 14, 0, 0, false)},
      {"a smaller second report never goes below the first",
       fresh,
       {round(10), reported(usage(100, 0, 50, 0, 0)), reported(usage(80, 0, 40, 0, 0))},
       figures(100, 0, 50, 0, 0, false),
       figures(100, 0, 50, 0, 0, false),
       figures(100, 0, 50, 0, 0, false)},
      {"counts past 32 bits keep their low bits",
       fresh,
       {round(10), reported(usage((std::uint64_t{1} << 32) + 7, 0, 3, 0, 0))},
       figures(7, 0, 3, 0, 0, false),
       figures(7, 0, 3, 0, 0, false),
       figures(7, 0, 3, 0, 0, false)},
      {"a saturated session loses the whole estimate",
       figures(4'294'967'290u, 0, 0, 0, 0, false),
       {round(10), reported(usage(3, 0, 1, 0, 0))},
       figures(3, 0, 1, 0, 0, false),
       figures(3, 0, 1, 0, 0, false),
       figures(4'294'967'288u, 0, 1, 0, 0, false)},
  };
  for (const Row& row : rows) {
    base::runtime::VirtualClock clock;
    RunTokenAccounting run(clock);
    // A copy, because the calls change the record in place and the row has to keep its starting
    // figures.
    billing::TokenStatsRecord session = row.session_before;
    Recorder recorder;
    for (const Step& step : row.steps) apply(run, step, session, recorder.callback());
    EXPECT_EQ(run.request(), row.request) << row.name;
    EXPECT_EQ(run.run(), row.run) << row.name;
    EXPECT_EQ(session, row.session) << row.name;
    // Every round start and every report ends with the figures as they then are.
    ASSERT_FALSE(recorder.seen->empty()) << row.name;
    // Rows that end in streamed text are left out, since the throttle may hold back their last few
    // tokens. After a report the last event has to match even when the report itself sent nothing,
    // because a repeat leaves the figures as they were last sent.
    if (row.steps.back().kind == Step::Usage) {
      EXPECT_EQ(recorder.seen->back(), (TokenStats{row.request, row.session})) << row.name;
    }
  }
}

TEST(RunTokenAccounting, EstimateShownWhileStreamingThenReportedFigures) {
  base::runtime::VirtualClock clock;
  RunTokenAccounting run(clock);
  billing::TokenStatsRecord session;
  Recorder recorder;
  run.round_start(1000, session, recorder.callback());
  // Sixteen estimated tokens are just enough for the throttle to let the event through without the
  // clock moving; with 15 the second expected event would be missing.
  run.streamed_text(16, false, session, recorder.callback());
  run.calibrate(usage(900, 0, 12, 0, 0), session, recorder.callback());
  // The report lowers the figures already shown: input goes from 1000 to 900 and output from 16 to
  // 12. An estimate is replaced, not kept as a lower limit.
  const std::vector<TokenStats> expected = {
      {figures(1000, 0, 0, 0, 0, true), figures(1000, 0, 0, 0, 0, false)},
      {figures(1000, 0, 16, 0, 0, true), figures(1000, 0, 16, 0, 0, false)},
      {figures(900, 0, 12, 0, 0, false), figures(900, 0, 12, 0, 0, false)},
  };
  EXPECT_EQ(*recorder.seen, expected);
}

TEST(RunTokenAccounting, StreamedStatisticsAreThrottled) {
  struct Fragment {
    std::uint32_t estimate;
    milliseconds wait_before;
  };
  struct Row {
    const char* name;
    std::vector<Fragment> fragments;
    // An event goes out when 16 estimated tokens have gathered or 200 ms have passed since the
    // last throttled one, whichever comes first.
    std::vector<std::size_t> emitting;  // 1-based positions of the fragments that sent TokenStats
  };
  auto many = [](std::size_t count, std::uint32_t estimate) {
    return std::vector<Fragment>(count, Fragment{estimate, milliseconds(0)});
  };
  // Sending sets the count back to zero and carries nothing over: after a fragment of 40 the next
  // single token stays unsent, although 24 tokens were above the threshold. The limits are
  // inclusive, so 150 ms and 50 ms together send, and 199 ms do not. An empty fragment can send as
  // well, because the time alone is enough.
  const std::vector<Row> rows = {
      {"ten fragments of two send at the eighth", many(10, 2), {8}},
      {"one big fragment sends at once", {{40, milliseconds(0)}, {1, milliseconds(0)}}, {1}},
      {"fifteen do not send", many(15, 1), {}},
      {"sixteen single tokens send at the sixteenth", many(16, 1), {16}},
      {"the count starts again after sending", many(33, 1), {16, 32}},
      {"200 ms since the run started send",
       {{1, milliseconds(150)}, {1, milliseconds(50)}, {1, milliseconds(0)}},
       {2}},
      {"199 ms do not", {{1, milliseconds(199)}, {1, milliseconds(0)}}, {}},
      {"time counts from the last throttled sending",
       {{16, milliseconds(0)}, {1, milliseconds(150)}, {1, milliseconds(49)}, {1, milliseconds(1)}},
       {1, 4}},
      {"an empty fragment after the interval sends", {{0, milliseconds(250)}}, {1}},
  };
  for (const Row& row : rows) {
    base::runtime::VirtualClock clock;
    RunTokenAccounting run(clock);
    billing::TokenStatsRecord session;
    Recorder recorder;
    // The round start sends an event of its own, which is why the loop below compares the number
    // of events before and after each fragment instead of expecting an empty list.
    run.round_start(0, session, recorder.callback());
    std::vector<std::size_t> emitting;
    for (std::size_t i = 0; i < row.fragments.size(); ++i) {
      // The wait has to come before the fragment, since the throttle looks at the clock when text
      // arrives; time passing by itself sends nothing.
      clock.advance(row.fragments[i].wait_before);
      const std::size_t before = recorder.seen->size();
      // Answer and reasoning fragments take turns, which shows that both feed the same token count
      // and the same timer.
      run.streamed_text(row.fragments[i].estimate, i % 2 == 1, session, recorder.callback());
      if (recorder.seen->size() != before) emitting.push_back(i + 1);
    }
    EXPECT_EQ(emitting, row.emitting) << row.name;
  }
}

TEST(RunTokenAccounting, OnlyReportsThatChangeSomethingAreSent) {
  struct Row {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::size_t> sending;  // 1-based positions of the reports that sent TokenStats
  };
  const models::NormalizedUsage none{};
  // Positions count all the steps, so the round start is 1 and the first report is 2. An exact
  // repeat is not sent. A report of 40 after one of 50 is sent, although the figures themselves do
  // not drop below the larger count.
  const std::vector<Row> rows = {
      // The first marks the fresh session's figures estimated, which the front end must see.
      {"zeros on every chunk send once", {round(10), reported(none), reported(none), reported(none)}, {2}},
      {"the same figures again send once",
       {round(10), answer(1), reported(usage(50, 0, 20, 0, 0)), reported(usage(50, 0, 20, 0, 0)),
        reported(usage(50, 0, 20, 0, 0))},
       {3}},
      {"cumulative figures send each growth",
       {round(10), reported(usage(50, 0, 5, 0, 0)), reported(usage(50, 0, 5, 0, 0)),
        reported(usage(50, 0, 10, 0, 0)), reported(usage(50, 4, 10, 0, 0)), reported(usage(50, 4, 10, 0, 0))},
       {2, 4, 5}},
      {"a smaller report is a change",
       {round(10), reported(usage(50, 0, 5, 0, 0)), reported(usage(40, 0, 5, 0, 0))},
       {2, 3}},
      // The session figures were calibrated by the first round; zeros in the next round mark them
      // estimated again, and the front end must see that.
      {"zeros after a calibrated round send the estimate flag",
       {round(10), reported(usage(50, 0, 5, 0, 0)), round(10), reported(none), reported(none)},
       {2, 4}},
  };
  for (const Row& row : rows) {
    base::runtime::VirtualClock clock;
    RunTokenAccounting run(clock);
    billing::TokenStatsRecord session;
    Recorder recorder;
    std::vector<std::size_t> sending;
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      const std::size_t before = recorder.seen->size();
      apply(run, row.steps[i], session, recorder.callback());
      // Round starts send events too, but only those caused by reports are counted here.
      if (row.steps[i].kind == Step::Usage && recorder.seen->size() != before) sending.push_back(i + 1);
    }
    EXPECT_EQ(sending, row.sending) << row.name;
    // Whatever was left unsent, the last figures sent are the figures as they stand.
    EXPECT_EQ(recorder.seen->back(), (TokenStats{run.request(), session})) << row.name;
  }
}

TEST(RunTokenAccounting, StageChangesSendAtOnceAndLeaveTheThrottleAlone) {
  base::runtime::VirtualClock clock;
  RunTokenAccounting run(clock);
  billing::TokenStatsRecord session;
  Recorder recorder;
  run.round_start(3, session, recorder.callback());
  // Seven fragments of two make 14 tokens, two short of the threshold, so none of them sends
  // anything.
  for (int i = 0; i < 7; ++i) run.streamed_text(2, true, session, recorder.callback());
  run.stage_changed(session, recorder.callback());
  // If the stage change had set the count back, it would stand at 2 here and the third expected
  // event would be missing.
  run.streamed_text(2, false, session, recorder.callback());  // 16 since the last throttled sending
  const std::vector<TokenStats> expected = {
      {figures(3, 0, 0, 0, 0, true), figures(3, 0, 0, 0, 0, false)},
      {figures(3, 0, 14, 14, 0, true), figures(3, 0, 14, 14, 0, false)},
      {figures(3, 0, 16, 14, 0, true), figures(3, 0, 16, 14, 0, false)},
  };
  EXPECT_EQ(*recorder.seen, expected);
}

TEST(RunTokenAccounting, ResponsesAndTheRunEndWithTheServerIdentification) {
  base::runtime::VirtualClock clock;
  RunTokenAccounting run(clock);
  billing::TokenStatsRecord session = figures(50, 0, 5, 0, 0, false);
  Recorder recorder;
  // The two identities fill different fields on purpose. A value left over from the first response
  // would show up in a field that the second leaves empty.
  const ServerIdentity first{.response_id = "resp-1",
                             .server_model = "m-1",
                             .system_fingerprint = std::nullopt,
                             .server_created = 1700000000};
  const ServerIdentity second{.response_id = "resp-2",
                              .server_model = std::nullopt,
                              .system_fingerprint = "fp",
                              .server_created = std::nullopt};

  run.round_start(100, session, recorder.callback());
  run.calibrate(usage(80, 0, 10, 0, 0), session, recorder.callback());
  billing::TokenStatsRecord expected_first = figures(80, 0, 10, 0, 0, false);
  expected_first.response_id = "resp-1";
  expected_first.server_model = "m-1";
  expected_first.server_created = 1700000000;
  // The returned record joins the figures of the round just ended with the identity of the server
  // that answered it.
  EXPECT_EQ(run.end_of_response(first), expected_first);

  run.round_start(200, session, recorder.callback());
  run.calibrate(usage(180, 20, 7, 1, 3), session, recorder.callback());
  billing::TokenStatsRecord expected_second = figures(180, 20, 7, 1, 3, false);
  expected_second.response_id = "resp-2";
  expected_second.system_fingerprint = "fp";
  // The model stays unset here and does not fall back to "m-1": each response carries only what
  // its own server sent.
  EXPECT_EQ(run.end_of_response(second), expected_second);
  EXPECT_EQ(run.last_request(), expected_second);
  EXPECT_EQ(run.latest_server(), second);
  // Until the run ends, the run's own figures carry no server texts.
  EXPECT_EQ(run.run(), figures(260, 20, 17, 1, 3, false));

  // Drops the events of both rounds, so the comparison below sees only what finishing the run
  // sends.
  recorder.seen->clear();
  run.finish_run(session, recorder.callback());
  // Sums over both rounds: input 80 + 180 = 260 and output 10 + 7 = 17. The identity is that of
  // the last response alone, not a mixture of the two.
  billing::TokenStatsRecord expected_run = figures(260, 20, 17, 1, 3, false);
  expected_run.response_id = "resp-2";
  expected_run.system_fingerprint = "fp";
  EXPECT_EQ(run.run(), expected_run);
  // A single event closes the run, with the last request and the session beside it. The session
  // moves from 50 to 310 input and from 5 to 22 output tokens, and it gets no server texts.
  EXPECT_EQ(*recorder.seen, (std::vector<TokenStats>{{expected_second, figures(310, 20, 22, 1, 3, false)}}));
}

TEST(RunTokenAccounting, WithoutACallbackNothingIsSentAndFiguresStillMove) {
  base::runtime::VirtualClock clock;
  RunTokenAccounting run(clock);
  billing::TokenStatsRecord session;
  // Three ways of having no working callback: a null pointer, a pointer to an empty std::function,
  // whose call would throw, and a function that throws by itself. None of them may interrupt the
  // counting.
  const std::vector<EventCallback> callbacks = {
      nullptr, std::make_shared<const std::function<void(const AgentEvent&)>>(),
      std::make_shared<const std::function<void(const AgentEvent&)>>(
          [](const AgentEvent&) { throw std::runtime_error("sink failed"); })};
  for (const EventCallback& callback : callbacks) {
    run.round_start(10, session, callback);
    // Twenty single tokens go past the threshold of 16, so the throttled path tries to send as
    // well and meets each of these callbacks.
    for (int i = 0; i < 20; ++i) run.streamed_text(1, false, session, callback);
    run.stage_changed(session, callback);
    run.calibrate(usage(5, 0, 3, 0, 0), session, callback);
    run.end_of_response({});
    run.finish_run(session, callback);
  }
  // Each of the three rounds ends with 5 input and 3 output tokens in place of its estimates of 10
  // and 20, which gives 15 and 9. One accounting object serves all three, so it can go on after a
  // run was finished.
  EXPECT_EQ(session, figures(15, 0, 9, 0, 0, false));
}

TEST(RunTokenAccounting, DebugRecordsCarryTheFigures) {
  const auto log = testing::run_with_sdk_log(std::filesystem::temp_directory_path() / "log-home", [] {
    base::runtime::VirtualClock clock;
    RunTokenAccounting run(clock);
    billing::TokenStatsRecord session = figures(7, 0, 0, 0, 0, false);
    // The null callback separates the log from the events: the records have to be written even
    // when nobody listens.
    run.round_start(1000, session, nullptr);
    run.streamed_text(5, true, session, nullptr);
    run.calibrate(usage(900, 100, 20, 4, 50), session, nullptr);
    run.end_of_response({.response_id = "r-9",
                         .server_model = "gpt-x",
                         .system_fingerprint = std::nullopt,
                         .server_created = 42});
    run.finish_run(session, nullptr);
    return 0;
  });
  // Checked first, since the records mean little if the body did not run to its end.
  ASSERT_EQ(log.exit_status, 0);
  // The delta in the calibration record is measured from what was reported before, not from the
  // estimate: it says +900, although the input fell from 1000 to 900. The session shows 1007 while
  // the estimate stands and 907 once it is replaced, always with the 7 tokens it began with.
  // Streamed text and the end of a response add no record of their own. Server fields print as
  // Some or None, so a missing fingerprint stays visible.
  const std::vector<std::string> expected = {
      "DEBUG | [TokenStats] Initial Estimation | Request Input: 1000 (+1000), Session Input: 1007",
      "DEBUG | [TokenStats] Calibration | Delta Input: +delta_input900(delta_input_cached:100, "
      "delta_cache_creation:50), "
      "Delta Output: +delta_output20(delta_output_thinking:4) | Req(input:900, input_cached_tokens:100, "
      "output_tokens:20, output_thinking_tokens:4, cache_creation_input_tokens:50) | Ses(in:907, c:100, "
      "out:20, "
      "t:4, w:50)",
      "DEBUG | [TokenStats] Execution Finished | Final Req(in:900, c:100, out:20, t:4, w:50) | Final "
      "Ses(in:907, c:100, "
      "out:20, t:4, w:50) | Server(response_id:Some(\"r-9\"), model:Some(\"gpt-x\"), fingerprint:None, "
      "created:Some(42))",
  };
  EXPECT_EQ(log.records, expected);
}

}  // namespace
}  // namespace libdrov::llm::agents
