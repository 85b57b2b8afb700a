/*
 * Drives the reading of a model's answer with scripted failures and chunks, from the first attempt
 * to open a stream up to the finished list of tool calls. A starter callback fails as each case
 * lists, and a virtual clock records the waits between attempts. Once a stream is open, its chunks
 * are folded into one ModelResponse while a sink is told of stages, text and usage, so the tests
 * check both what was stored and what was shown. Later tests take tool calls out of the answer
 * text and hold the response to its size limits. Most tests are tables of cases, each with its own
 * clock, stream and sink, so no state passes from one case to the next.
 */
#include "llm/agents/model_stream.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "llm/models/client/messages_stream.h"
#include "logging/log_dir.h"
#include "logging/logging.h"

namespace libdrov::llm::agents {
namespace {

using namespace std::chrono_literals;
using base::runtime::VirtualClock;
using nlohmann::json;

// What reading reported, as one line per call.
class RecordingSink final : public ResponseSink {
 public:
  // Comparing the whole list checks the order of the calls as well as their content. A text sent
  // before its stage was started would fail the test.
  std::vector<std::string> seen;
  void stage_start(AgentStage s) override {
    seen.push_back(s == AgentStage::Thinking ? "start thinking" : "start answering");
  }
  void stage_end(AgentStage s) override {
    seen.push_back(s == AgentStage::Thinking ? "end thinking" : "end answering");
  }
  // The prefix keeps the two kinds of text apart, so reasoning that is reported as answer text
  // shows up as a difference.
  void text(std::string_view t, bool reasoning) override {
    seen.push_back((reasoning ? "reasoning " : "text ") + std::string(t));
  }
  void usage(const models::NormalizedUsage& u) override {
    // The order is input, cached input, output, thinking, cache creation. Ten input tokens with
    // three cached, four output tokens and one thinking token give "usage 10/3/4/1/0".
    seen.push_back("usage " + std::to_string(u.input_tokens) + "/" + std::to_string(u.input_cached_tokens) +
                   "/" + std::to_string(u.output_tokens) + "/" + std::to_string(u.output_thinking_tokens) +
                   "/" + std::to_string(u.cache_creation_input_tokens));
  }
};

// A scripted provider stream: items in order, then the end.
class ScriptedStream final : public models::ChatChunkStream {
 public:
  explicit ScriptedStream(std::vector<base::Result<models::ChatChunk>> items)
      : items_(items.begin(), items.end()) {}
  // The stop token is ignored, so a script is always played to its end. Once the items are used
  // up, each further call returns nullopt again.
  std::optional<base::Result<models::ChatChunk>> next(const std::stop_token&) override {
    if (items_.empty()) return std::nullopt;
    // The item is moved out before pop_front destroys the emptied slot; holding a reference to the
    // front instead would leave it dangling.
    auto item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::deque<base::Result<models::ChatChunk>> items_;
};

TEST(StartFailure, LabelsAndDelays) {
  // The attempt is counted from zero and matters where the delay comes from the back-off, which
  // the cases expect to be 1 s, 2 s and 4 s for attempts 0, 1 and 2.
  struct Case {
    std::string text;
    std::uint8_t attempt;
    std::string label;
    std::chrono::milliseconds delay;
  };
  // A number of seconds in the text counts in the 429 and 401 cases, while the network, server and
  // unknown ones keep the back-off: "connection reset; retry in 20s" at attempt 1 waits 2 s, not
  // 20 s. The search passes over numbers it can't use. In "wait 0 or +12" the zero is skipped and
  // 12 s is taken, and the number too long for an integer is skipped in favour of the 3 s after
  // it.
  const std::vector<Case> cases = {
      {"openai stream error 429: slow down, retry in 20s", 0, "rate limited", 20'000ms},
      {"connection reset; retry in 20s", 1, "network error", 2'000ms},
      {"stream error 500: internal", 2, "server error", 4'000ms},
      {"Gateway Timeout after 300s", 0, "network error", 1'000ms},
      {"stream error 504: wait 300s", 0, "server error", 1'000ms},
      {"stream error 429: wait 0 or +12", 0, "rate limited", 12'000ms},
      {"401 Unauthorized 5sss", 0, "auth error", 5'000ms},
      {"HTTP 400", 1, "bad request", 2'000ms},
      {"model Not Found", 0, "not found", 1'000ms},
      {"something odd 7s", 2, "unknown error", 4'000ms},
      {"429 99999999999999999999999s then 3s", 0, "rate limited", 3'000ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(start_failure_label(c.text), c.label) << c.text;
    EXPECT_EQ(start_retry_delay(c.text, c.attempt), c.delay) << c.text;
  }
}

// Covers the whole retry loop: one first start and at most three retries. What is checked is the
// final error, the waits asked of the clock and the number of notices sent to the callback.
TEST(StartFailure, RetriesWithBackOffOnTheClock) {
  struct Case {
    std::string name;
    std::vector<std::string> failures;  // the starts that fail, then one succeeds (when fewer than 4)
    std::vector<base::runtime::Duration> sleeps;
    std::string failure;  // the chain of the run failure, empty on success
    std::size_t notices;
  };
  // A 20 s hint replaces the back-off on both attempts, so the waits are 20 s and 20 s instead of
  // 1 s and 2 s. Four failures give only three waits, since nothing is waited for after the last
  // one, and the error then carries the text of that last failure. An invalid request ends at the
  // first start with no wait and no notice, because sending the same messages again would be
  // refused again.
  const std::vector<Case> cases = {
      {"succeeds at once", {}, {}, "", 0},
      {"rate limited twice with a hint",
       {"stream error 429: retry after 20s", "stream error 429: retry after 20s"},
       {20s, 20s},
       "",
       2},
      {"network errors back off",
       {"connection refused", "timed out", "connection refused"},
       {1s, 2s, 4s},
       "",
       3},
      {"fourth failure gives up",
       {"x 500", "x 500", "x 500", "x 500 last"},
       {1s, 2s, 4s},
       "Failed to initiate LLM stream after max retries: x 500 last",
       3},
      {"bad request in any case is not retried",
       {"BAD Request: messages"},
       {},
       "LLM request rejected (invalid request error): check message history or request parameters: BAD "
       "Request: messages",
       0},
      {"invalid_request_error is not retried",
       {"stream error 422: invalid_request_error"},
       {},
       "LLM request rejected (invalid request error): check message history or request parameters: stream "
       "error 422: "
       "invalid_request_error",
       0},
  };
  for (const auto& c : cases) {
    VirtualClock clock;
    std::size_t calls = 0;
    std::vector<std::string> texts;
    // std::get throws on any other kind of event, so only Text events can add to the count of
    // notices.
    const EventCallback callback = std::make_shared<const std::function<void(const AgentEvent&)>>(
        [&](const AgentEvent& e) { texts.push_back(std::get<agent_event::Text>(e).text); });
    const StreamStarter start = [&]() -> base::Result<std::unique_ptr<models::ChatChunkStream>> {
      // The index moves on with each failing start. When the list is used up, the next start
      // succeeds with an empty stream, which is enough because this test never reads from it.
      if (calls < c.failures.size()) return base::fail(c.failures[calls++]);
      ++calls;
      return std::make_unique<ScriptedStream>(std::vector<base::Result<models::ChatChunk>>{});
    };
    // The empty stop token can never be triggered and no deadline is passed, so only the failures
    // decide how the loop ends.
    auto got = start_stream_with_retries(start, clock, {}, callback);
    EXPECT_EQ(got ? "" : got.error().chain(), c.failure) << c.name;
    EXPECT_EQ(clock.sleeps(), c.sleeps) << c.name;
    EXPECT_EQ(texts.size(), c.notices) << c.name;
  }
}

// A provider's failure text holds its answer's body, which may quote a key (some gateways echo
// the request's Authorization header). Each test process has its own HOME and so its own log.
TEST(StartFailure, TheLogShowsKeysInFailureTextsMasked) {
  ::setenv("DROVANE_LOG_LEVEL", "info", 1);
  logging::init_logging();
  const auto dir = logging::resolve_log_dir();
  // This has to be an ASSERT, since the directory is dereferenced below to open the log.
  ASSERT_TRUE(dir);
  std::string key;
  // The marker is repeated in each of the twelve pieces, so a mask that hides only the start or
  // the end of the key still leaves a marker behind for the search to find.
  for (int i = 0; i < 12; ++i) key += "S3cr3t" + std::to_string(i);
  const std::string echoed =
      R"({"error":{"message":"invalid key","header":"Authorization: Bearer sk-proj-)" + key + R"("}})";
  struct Case {
    std::string name;
    std::string failure;  // every start fails with it
  };
  // The two failures take different ways out of the retry loop: the 401 is retried until the
  // attempts are used up, the 400 ends the run at the first start. Both ways write the failure
  // text to the log, so both have to mask it.
  const std::vector<Case> cases = {
      {"retried, then given up", "stream error 401 Unauthorized: " + echoed},
      {"not retried", "stream error 400 Bad Request: " + echoed},
  };
  for (const auto& c : cases) {
    VirtualClock clock;
    const StreamStarter start = [&]() -> base::Result<std::unique_ptr<models::ChatChunkStream>> {
      return base::fail(c.failure);
    };
    EXPECT_FALSE(start_stream_with_retries(start, clock, {}, nullptr)) << c.name;
  }
  std::ifstream in(*dir / "drovane.log");
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) {
    // Checked on every line of the log, before the filter below, so a key written by some other
    // record fails the test too.
    EXPECT_EQ(line.find("S3cr3t"), std::string::npos) << line;
    if (line.find("[Agent] stream_chat") == std::string::npos) continue;
    ++lines;
    // The mask swallows the scheme and the key but stops at the closing quote, so the JSON around
    // it stays readable in the log.
    EXPECT_NE(line.find(R"("header":"Authorization:REDACTED"}})"), std::string::npos) << line;
  }
  // The exact count keeps the loop above from passing merely because no matching record was
  // written.
  EXPECT_EQ(lines, 5u);  // three retries and the last failure, then the one not retried
}

// A failure that carries the server's Retry-After: its wait replaces the back-off. No retry wait
// (a Retry-After, a wait named in the failure's text, the back-off) may end past the deadline:
// such a wait ends the run at once.
TEST(StartFailure, NoRetryWaitEndsPastTheDeadline) {
  // An empty retry_after makes a plain failure, whose wait comes from its text or the back-off. A
  // value of zero is something else: a wait the server named, which the cases expect to be used as
  // it is.
  struct FailedStart {
    std::string text;
    std::optional<std::chrono::milliseconds> retry_after;
  };
  struct Case {
    std::string name;
    std::vector<FailedStart> failures;  // one failing start each, then a success
    base::runtime::Duration left;       // from now to the deadline
    std::vector<base::runtime::Duration> sleeps;
    std::string failure;
  };
  // The deadline is inclusive: a wait of 1800 s with 1800 s left is allowed. Earlier waits use up
  // the time. With 11 s left, the first 2 s are slept, leaving 9 s, so the 10 s asked for next
  // ends the run without sleeping. The back-off is bound in the same way: of 2 s, one is slept,
  // and the second back-off of 2 s no longer fits into the remaining one.
  const std::vector<Case> cases = {
      {"waited instead of the back-off", {{"429", 2s}, {"429", 7s}}, 1800s, {2s, 7s}, ""},
      {"a wait of nothing", {{"429", 0s}}, 1800s, {0s}, ""},
      {"just within the deadline", {{"429", 1800s}}, 1800s, {1800s}, ""},
      {"past the deadline gives up at once",
       {{"429", 3600s}},
       1800s,
       {},
       "Failed to initiate LLM stream after max retries: stream start: 429"},
      {"past what is left after waiting",
       {{"429", 2s}, {"429", 10s}},
       11s,
       {2s},
       "Failed to initiate LLM stream after max retries: stream start: 429"},
      {"a hint in the text within the deadline",
       {{"stream error 429: retry in 200s", {}}},
       1800s,
       {200s},
       ""},
      {"a hint in the text past the deadline",
       {{"stream error 429: retry in 200s", {}}},
       100s,
       {},
       "Failed to initiate LLM stream after max retries: stream error 429: retry in 200s"},
      {"a back-off past what is left after waiting",
       {{"x 500", {}}, {"x 500 again", {}}},
       2s,
       {1s},
       "Failed to initiate LLM stream after max retries: x 500 again"},
  };
  for (const auto& c : cases) {
    VirtualClock clock;
    std::size_t calls = 0;
    const StreamStarter start = [&]() -> base::Result<std::unique_ptr<models::ChatChunkStream>> {
      if (calls < c.failures.size()) {
        const FailedStart& failed = c.failures[calls++];
        if (!failed.retry_after) return base::fail(failed.text);
        // The wait is set on the inner error, which is then wrapped in another. The retry loop
        // receives only the outer one, so the wait has to survive the wrapping. The wrapping also
        // explains the "stream start: 429" in the expected failures.
        base::Error failure(failed.text);
        failure.retry_after = failed.retry_after;
        return std::unexpected(base::Error("stream start", std::move(failure)));
      }
      return std::make_unique<ScriptedStream>(std::vector<base::Result<models::ChatChunk>>{});
    };
    // The deadline is a point on the virtual clock, fixed before the first start. Passing c.left
    // for each wait anew would let several short waits add up to more than the run has left.
    auto got = start_stream_with_retries(start, clock, {}, nullptr, clock.now() + c.left);
    EXPECT_EQ(got ? "" : got.error().chain(), c.failure) << c.name;
    EXPECT_EQ(clock.sleeps(), c.sleeps) << c.name;
  }
}

TEST(StartFailure, NoticeTextNamesLabelDelayAndAttempt) {
  VirtualClock clock;
  std::vector<std::string> texts;
  const EventCallback callback = std::make_shared<const std::function<void(const AgentEvent&)>>(
      [&](const AgentEvent& e) { texts.push_back(std::get<agent_event::Text>(e).text); });
  int calls = 0;
  auto got = start_stream_with_retries(
      [&]() -> base::Result<std::unique_ptr<models::ChatChunkStream>> {
        if (calls++ == 0) return base::fail("stream error 429: wait 20s");
        return std::make_unique<ScriptedStream>(std::vector<base::Result<models::ChatChunk>>{});
      },
      clock, {}, callback);
  ASSERT_TRUE(got);
  // The hint of 20 s is shown in milliseconds, and 1/3 numbers the coming retry, not the start
  // that failed. Comparing the whole vector also checks that the success afterwards sends no
  // second notice.
  EXPECT_EQ(texts,
            std::vector<std::string>{
                "\n\n\u26A0\uFE0F [Agent] Request failed (rate limited), retrying in 20000ms (1/3)...\n"});
}

TEST(StartFailure, StopDuringBackOffEndsTheWait) {
  VirtualClock clock;
  std::stop_source source;
  // The stop is requested before the first start, which keeps the test free of a second thread.
  // The start still fails with "connection refused", but the run has to report the cancellation
  // instead of that failure.
  source.request_stop();
  auto got = start_stream_with_retries(
      []() -> base::Result<std::unique_ptr<models::ChatChunkStream>> {
        return base::fail("connection refused");
      },
      clock, source.get_token(), nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, kRunCancelled);
}

// Builds a chat-completions chunk with a single choice. The additional pair of braces around the
// choice matters: without it nlohmann::json would take the list of name and value pairs for an
// object, and "choices" would not be an array. Leaving out the finish reason sends it as null.
models::ChatChunk chunk(json delta, json finish = nullptr) {
  return models::chunk_from_json(
      {{"choices", {{{"delta", std::move(delta)}, {"finish_reason", std::move(finish)}, {"index", 0}}}}});
}

TEST(ReadModelStream, AccumulatesTextReasoningAndCallsOutOfIndexOrder) {
  // The first id and model stand, so "resp-2" and "m-2" are dropped, while the empty fingerprint
  // leaves room for the later "fp". Empty reasoning and content fragments reach the sink as
  // nothing. The call at index 1 opens before the one at index 0, and its arguments come in two
  // pieces, "{\"pa" and "th\":\".\"}", that make valid JSON only when joined. Blanks around the
  // name and the id are trimmed.
  std::vector<base::Result<models::ChatChunk>> items = {
      models::chunk_from_json({{"id", "resp-1"},
                               {"model", "m-1"},
                               {"created", 77},
                               {"system_fingerprint", ""},
                               {"choices", json::array()}}),
      chunk({{"reasoning_content", "Think"}}),
      chunk({{"reasoning_content", ""}}),
      chunk({{"content", ""}}),
      chunk({{"content", "Hello"}}),
      chunk(
          {{"tool_calls", {{{"index", 1}, {"function", {{"name", " core_ls "}, {"arguments", "{\"pa"}}}}}}}),
      chunk({{"tool_calls", {{{"index", 0}, {"id", " c0 "}, {"function", {{"name", "core_view"}}}}}}}),
      chunk({{"tool_calls", {{{"index", 1}, {"id", "late"}, {"function", {{"arguments", "th\":\".\"}"}}}}}}}),
      chunk({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", "{}"}}}}}}}),
      models::chunk_from_json({{"id", "resp-2"},
                               {"model", "m-2"},
                               {"system_fingerprint", "fp"},
                               {"choices", {{{"delta", json::object()}, {"finish_reason", "tool_calls"}}}},
                               {"usage",
                                {{"prompt_tokens", 10},
                                 {"completion_tokens", 4},
                                 {"prompt_tokens_details", {{"cached_tokens", 3}}},
                                 {"completion_tokens_details", {{"reasoning_tokens", 1}}}}}}),
  };
  ScriptedStream stream(std::move(items));
  RecordingSink sink;
  auto got = read_model_stream(stream, {}, sink);
  ASSERT_TRUE(got) << got.error().chain();
  ModelResponse expected;
  expected.content = "Hello";
  expected.reasoning = "Think";
  expected.tool_calls[0] = {"c0", "core_view", "{}"};
  // The name came before any id, so the derived id stays.
  expected.tool_calls[1] = {"call_core_ls", "core_ls", "{\"path\":\".\"}"};
  expected.finish_reason = "tool_calls";
  expected.response_id = "resp-1";
  expected.server_model = "m-1";
  expected.system_fingerprint = "fp";
  expected.server_created = 77;
  expected.thinking_started = true;
  expected.thinking_ended = true;
  expected.answering_started = true;
  EXPECT_EQ(*got, expected);
  // Tool call fragments leave no trace here: the sink hears of stages, text and usage only.
  // Thinking has to end before answering starts, and a stage is started once, not once per
  // fragment.
  EXPECT_EQ(sink.seen, (std::vector<std::string>{"start thinking", "reasoning Think", "end thinking",
                                                 "start answering", "text Hello", "usage 10/3/4/1/0"}));
  // The list follows the index of each call, not the order of arrival, so "c0" comes first
  // although its fragments came later.
  EXPECT_EQ(collect_tool_calls(got->tool_calls),
            (std::vector<CollectedCall>{{"c0", "core_view", "{}"},
                                        {"call_core_ls", "core_ls", "{\"path\":\".\"}"}}));
}

TEST(ReadModelStream, ItemFailures) {
  struct Case {
    std::string name;
    std::string failure;
    std::string expected;  // chain of the run failure, empty when skipped
  };
  // An unreadable item is normally skipped, so that one odd chunk does not cost the whole answer.
  // The unknown variant that names context_length_exceeded has the same form but means the request
  // did not fit; it has to fail and gets the CONTEXT_LIMIT_EXCEEDED mark in its text.
  const std::vector<Case> cases = {
      {"no choices", "missing field `choices` at line 1 column 9", ""},
      {"unknown variant", "unknown variant `weird`, expected one of `stop`, `length`", ""},
      {"context window", "unknown variant `context_length_exceeded`, expected one of `stop`",
       "Error reading stream chunk: CONTEXT_LIMIT_EXCEEDED: unknown variant `context_length_exceeded`, "
       "expected one of "
       "`stop`"},
      {"other failure", "connection reset by peer", "Error reading stream chunk: connection reset by peer"},
  };
  for (const auto& c : cases) {
    // A good chunk follows each failure. Reading "after" and "stop" from it proves that the reader
    // went on past the skipped item instead of just ending without an error.
    ScriptedStream stream(
        {base::Result<models::ChatChunk>(base::fail(c.failure)), chunk({{"content", "after"}}, "stop")});
    RecordingSink sink;
    auto got = read_model_stream(stream, {}, sink);
    if (c.expected.empty()) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(got->content, "after") << c.name;
      EXPECT_EQ(got->finish_reason, "stop") << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().chain(), c.expected) << c.name;
    }
  }
}

// A Messages event the typed reader refuses for an unknown variant is passed over like an
// unreadable chat-completions chunk, but the Messages stream ends there: the answer read so far
// (a call with half its arguments) must not become the round's result.
TEST(ReadModelStream, AMessagesStreamEndingAtAPassedOverFailureFails) {
  class Events final : public models::client::MessagesEventSource {
   public:
    std::optional<base::Result<messages_client::StreamEvent>> next(std::stop_token) override {
      if (items_.empty()) return std::nullopt;
      auto item = std::move(items_.front());
      items_.pop_front();
      return item;
    }
    // Public so that the test can fill the queue through its own pointer before the source is
    // handed over.
    std::deque<base::Result<messages_client::StreamEvent>> items_;
  };
  auto events = std::make_unique<Events>();
  // Adjacent literals without a comma between them are joined, so these six lines are three
  // events: the start of the message, the start of a tool call, and the first half of that call's
  // arguments. Neither the block nor the message is closed.
  for (
      const char* text : {
          R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant","content":[],)"
          R"("model":"x","stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":5,"output_tokens":1}}})",
          R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t1",)"
          R"("name":"core_write","input":{}}})",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta",)"
          R"("partial_json":"{\"path\":\"a.txt\",\"content\":\"first half"}})",
      }) {
    events->items_.push_back(*messages_client::deserialize_stream_event(text));
  }
  // The text starts with "unknown variant", which the reader skips. The source is empty after it,
  // so the failure can be noticed only from the missing end of the message.
  events->items_.push_back(base::fail("unknown variant `input_note_delta`, expected one of `text_delta`"));
  // Ownership of the source goes to the decoder here, so every event has to be queued before this
  // line; the pointer is null afterwards.
  auto stream = models::client::anthropic_stream_decoder(models::ProviderVariant::Claude, std::move(events));
  RecordingSink sink;
  auto got = read_model_stream(*stream, {}, sink);
  // The streamed part is evaluated only when the assertion fails, which is exactly when there is a
  // response to read the content from.
  ASSERT_FALSE(got) << got->content;
  EXPECT_EQ(got.error().chain(),
            "Error reading stream chunk: Anthropic stream error: the stream ended before the message was "
            "complete");
}

TEST(ChunkUsage, ReadsFiguresWithFallbacks) {
  struct Case {
    std::string name;
    json usage;
    models::NormalizedUsage expected;
  };
  // The expected figures are input, cached, output, thinking and cache creation. A normalised name
  // wins over the provider's own, so 5 is taken and 9 is not. The choice goes by presence, not by
  // value: a null input_tokens gives 0 even with prompt_tokens 9 beside it, and 1.5 output tokens
  // give 0 rather than the 4 under the other name. Negative numbers and numbers in text count as 0
  // too.
  const std::vector<Case> cases = {
      {"normalised names win",
       {{"input_tokens", 5},
        {"prompt_tokens", 9},
        {"output_tokens", 2},
        {"completion_tokens", 8},
        {"input_cached_tokens", 1},
        {"output_thinking_tokens", 1},
        {"cache_creation_input_tokens", 4}},
       {5, 1, 2, 1, 4}},
      {"reasoning_tokens at the top", {{"prompt_tokens", 9}, {"reasoning_tokens", 3}}, {9, 0, 0, 3, 0}},
      {"low 32 bits", {{"input_tokens", 4294967296ULL + 7}}, {7, 0, 0, 0, 0}},
      {"negative and text count 0", {{"input_tokens", -3}, {"output_tokens", "7"}}, {0, 0, 0, 0, 0}},
      {"not an object", json::array({1, 2}), {0, 0, 0, 0, 0}},
      {"provider detail objects",
       {{"prompt_tokens", 120},
        {"completion_tokens", 30},
        {"prompt_tokens_details", {{"cached_tokens", 100}}},
        {"completion_tokens_details", {{"reasoning_tokens", 12}}}},
       {120, 100, 30, 12, 0}},
      {"detail members that are null or not objects",
       {{"prompt_tokens_details", nullptr}, {"completion_tokens_details", json::array({1})}},
       {0, 0, 0, 0, 0}},
      {"a present member that is no count ends the search",
       {{"input_tokens", nullptr}, {"prompt_tokens", 9}, {"output_tokens", 1.5}, {"completion_tokens", 4}},
       {0, 0, 0, 0, 0}},
      {"the normalised zeros of a null provider usage",
       {{"input_tokens", 0},
        {"input_cached_tokens", 0},
        {"output_tokens", 0},
        {"output_thinking_tokens", 0},
        {"cache_creation_input_tokens", 0}},
       {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(models::read_chunk_usage(c.usage), c.expected) << c.name;
}

TEST(ChunkUsage, EachFigureKeepsItsLow32BitsWhenApplied) {
  models::ChatChunk chunk;
  // The usage is set directly, going round the JSON reader that already cuts the figures, so the
  // cut made while applying a chunk is tested by itself. 2^32 + 7 becomes 7, and 2^33 becomes 0
  // because its low 32 bits are all zero.
  chunk.usage = models::NormalizedUsage{(std::uint64_t{1} << 32) + 7, 1, std::uint64_t{1} << 33, 2, 3};
  ModelResponse response;
  RecordingSink sink;
  apply_chunk(response, chunk, sink);
  EXPECT_EQ(sink.seen, std::vector<std::string>{"usage 7/1/0/2/3"});
}

TEST(EmbeddedFallback, BecomeCallsWhenTheStreamBroughtNone) {
  struct Case {
    std::string name;
    std::string content;
    bool streamed_call;
    std::string content_after;
    std::vector<CollectedCall> calls;
  };
  // A block that holds an array is removed from the text even when none of its elements is usable,
  // while one that holds something else stays as it was. A missing closing tag lets the block run
  // to the end of the text. Calls without an id get one made from the tool's name, with "_1" added
  // for the second call of the same tool, and missing arguments become "{}".
  const std::vector<Case> cases = {
      {"object arguments kept as compact json",
       "<agent_tool_calls_json>[{\"name\":\"core_view\",\"arguments\":{\"file_path\": "
       "\"a.txt\"}}]</agent_tool_calls_json>",
       false,
       "",
       {{"call_core_view", "core_view", "{\"file_path\":\"a.txt\"}"}}},
      {"text around the block, two id-less calls of one tool",
       "Before.\n<agent_tool_calls_json>[{\"name\":\"core_ls\",\"arguments\":\"{}\"},{\"name\":\"core_ls\"}]"
       "</agent_tool_calls_json>\nAfter.",
       false,
       "Before.\n\nAfter.",
       {{"call_core_ls", "core_ls", "{}"}, {"call_core_ls_1", "core_ls", "{}"}}},
      {"no closing tag",
       "Go <agent_tool_calls_json> [{\"id\":\"k\",\"name\":\"core_ls\",\"arguments\":\"{}\"}] ",
       false,
       "Go",
       {{"k", "core_ls", "{}"}}},
      {"not an array keeps the text",
       "<agent_tool_calls_json>{\"name\":1}</agent_tool_calls_json>",
       false,
       "<agent_tool_calls_json>{\"name\":1}</agent_tool_calls_json>",
       {}},
      {"element without a name is skipped",
       "<agent_tool_calls_json>[{\"arguments\":\"{}\"}]</agent_tool_calls_json>",
       false,
       "",
       {}},
      {"streamed calls win",
       "<agent_tool_calls_json>[{\"name\":\"core_ls\"}]</agent_tool_calls_json>",
       true,
       "<agent_tool_calls_json>[{\"name\":\"core_ls\"}]</agent_tool_calls_json>",
       {{"s1", "core_grep", "{}"}}},
  };
  for (const auto& c : cases) {
    ModelResponse r;
    r.content = c.content;
    // With a streamed call present the block has to stay in the text untouched. Reading it as well
    // could run the same call twice.
    if (c.streamed_call) r.tool_calls[0] = {"s1", "core_grep", "{}"};
    extract_embedded_tool_calls(r);
    EXPECT_EQ(r.content, c.content_after) << c.name;
    EXPECT_EQ(collect_tool_calls(r.tool_calls), c.calls) << c.name;
  }
}

// A chunk with one fragment of the call at `index`: its name and `bytes` of argument text.
models::ChatChunk call_fragment(std::uint64_t index, std::string_view name, std::size_t bytes) {
  // No id is sent, so a call built from these fragments gets a derived one. The argument text is a
  // run of x, which is not JSON: arguments are collected as plain text and need not parse while
  // they arrive.
  return chunk(
      {{"tool_calls",
        {{{"index", index}, {"function", {{"name", name}, {"arguments", std::string(bytes, 'x')}}}}}}});
}

TEST(ReadModelStream, ArgumentsPastTheLimitAreDroppedAsTheyArrive) {
  // Four pieces have to add up to exactly the limit for the first case to sit on the boundary,
  // which needs a limit divisible by four.
  constexpr std::size_t kPiece = kMaxToolArgumentsBytes / 4;
  auto fragment = [](std::uint64_t index, std::size_t bytes) {
    return call_fragment(index, "core_write", bytes);
  };
  struct Case {
    std::string name;
    std::vector<std::size_t> pieces;
    bool oversized;
  };
  // The limit itself is still allowed; one more byte marks the call as oversized. The last case
  // sends half of the limit again after the overflow, which on its own would fit, to show that a
  // dropped call does not start collecting anew.
  const std::vector<Case> cases = {
      {"exactly the limit", {kPiece, kPiece, kPiece, kPiece}, false},
      {"one byte past it", {kPiece, kPiece, kPiece, kPiece, 1}, true},
      {"one fragment past it", {kMaxToolArgumentsBytes + 1}, true},
      {"fragments after the overflow", {kMaxToolArgumentsBytes, 1, kPiece, kPiece}, true},
  };
  for (const auto& c : cases) {
    std::vector<base::Result<models::ChatChunk>> items;
    for (std::size_t bytes : c.pieces) items.push_back(fragment(0, bytes));
    items.push_back(fragment(1, 2));  // a second call of the same response is unaffected
    ScriptedStream stream(std::move(items));
    RecordingSink sink;
    auto got = read_model_stream(stream, {}, sink);
    ASSERT_TRUE(got) << c.name;
    const ToolCallAccum& first = got->tool_calls.at(0);
    EXPECT_EQ(first.oversized, c.oversized) << c.name;
    if (c.oversized) {
      // An empty string can still hold a large buffer, because clear() keeps the capacity.
      // Comparing with the capacity of a new string checks that the memory was really given back.
      EXPECT_EQ(first.arguments.capacity(), std::string().capacity()) << c.name;
    }
    const std::vector<CollectedCall> calls = collect_tool_calls(got->tool_calls);
    ASSERT_EQ(calls.size(), 2u) << c.name;
    EXPECT_EQ(calls[0].oversized, c.oversized) << c.name;
    // An oversized call is still handed on, with "{}" in place of its arguments and the flag set,
    // so the caller can tell it from a call that really had no arguments.
    EXPECT_EQ(calls[0].arguments, c.oversized ? "{}" : std::string(kMaxToolArgumentsBytes, 'x')) << c.name;
    EXPECT_EQ(calls[1], (CollectedCall{"call_core_write_1", "core_write", "xx"})) << c.name;
  }
}

// A stream of the same chunks over and over: `count` times each of `chunks`, in turn.
class RepeatingStream final : public models::ChatChunkStream {
 public:
  // chunks_ is declared before left_ and so is initialised first. The size has to be read from the
  // member, since the parameter of nearly the same name has been moved from by then.
  RepeatingStream(std::vector<models::ChatChunk> chunks, std::size_t count)
      : chunks_(std::move(chunks)), left_(count * chunks_.size()) {}
  std::optional<base::Result<models::ChatChunk>> next(const std::stop_token&) override {
    if (left_ == 0) return std::nullopt;
    --left_;
    // Returns a copy, so the same chunk can be sent again in the next round. An empty list never
    // gets here, because left_ is then zero and the modulo by zero is not reached.
    return chunks_[next_++ % chunks_.size()];
  }

 private:
  std::vector<models::ChatChunk> chunks_;
  std::size_t left_;
  std::size_t next_ = 0;
};

// Counts the text it is sent.
class CountingSink final : public ResponseSink {
 public:
  // Only the length is kept. The cases stream up to 64 MiB, which a recording sink would store a
  // second time.
  std::size_t bytes = 0;
  void stage_start(AgentStage) override {}
  void stage_end(AgentStage) override {}
  void text(std::string_view t, bool) override { bytes += t.size(); }
  void usage(const models::NormalizedUsage&) override {}
};

TEST(ReadModelStream, AResponsePastItsBoundsEndsTheRead) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const auto tool_call = [](std::uint64_t index, std::size_t bytes) {
    return call_fragment(index, "core_ls", bytes);
  };
  struct Case {
    std::string name;
    std::vector<models::ChatChunk> chunks;
    std::size_t count;
    std::string failure;  // empty when the whole response is read
  };
  const std::string text_failure =
      "Error reading stream chunk: the model's response streamed more than 64 MiB of text";
  // Answer, reasoning and arguments count together: 16 MiB a round, four rounds are the bound, and
  // each call's arguments reach exactly their own limit.
  static_assert(kMaxToolArgumentsBytes == 4 * kMiB && kMaxResponseTextBytes == 64 * kMiB);
  const std::vector<models::ChatChunk> mixed = {chunk({{"content", std::string(6 * kMiB, 'c')}}),
                                                chunk({{"reasoning_content", std::string(6 * kMiB, 'r')}}),
                                                tool_call(0, kMiB),
                                                tool_call(1, kMiB),
                                                tool_call(2, kMiB),
                                                tool_call(3, kMiB)};
  std::vector<models::ChatChunk> calls;
  // The loop includes the bound itself, so the list holds one call more than is allowed. Dropping
  // the last one below gives the list that just fits.
  for (std::uint64_t i = 0; i <= kMaxResponseToolCalls; ++i) calls.push_back(tool_call(i, 2));
  std::vector<models::ChatChunk> bound_calls(calls.begin(), calls.end() - 1);
  // The additional byte is sent in each round, so the bound is crossed before the final chunk.
  // Three rounds make 48 MiB and 3 bytes, and in the fourth the fragment of the last tool call
  // brings the sum to 64 MiB and 3 bytes.
  std::vector<models::ChatChunk> past_the_bound = mixed;
  past_the_bound.push_back(chunk({{"content", "x"}}));

  const std::vector<Case> cases = {
      {"text at the bound", {chunk({{"content", std::string(kMiB, 'x')}})}, kMaxResponseTextBytes / kMiB, ""},
      {"text a byte past it",
       {chunk({{"content", std::string(kMiB, 'x')}}), chunk({{"content", "x"}})},
       kMaxResponseTextBytes / kMiB,
       text_failure},
      {"answer, reasoning and arguments at the bound", mixed, 4, ""},
      {"and a byte past it", past_the_bound, 4, text_failure},
      {"calls at the bound", bound_calls, 1, ""},
      {"one call more", calls, 1,
       "Error reading stream chunk: the model's response opened more than " +
           std::to_string(kMaxResponseToolCalls) + " tool calls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepeatingStream stream(c.chunks, c.count);
    CountingSink sink;
    auto got = read_model_stream(stream, {}, sink);
    if (c.failure.empty()) {
      ASSERT_TRUE(got) << got.error().chain();
      // All the text that was stored was also shown, byte for byte. Arguments are left out on both
      // sides, since the sink never receives them.
      EXPECT_EQ(got->content.size() + got->reasoning.size(), sink.bytes);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().chain(), c.failure);
    // The chunk past the bound was not shown: what was shown is within it.
    EXPECT_LE(sink.bytes, kMaxResponseTextBytes);
  }
}

// Arguments that parse become a JSON object. Those cut off in the middle are kept as a JSON
// string, so a broken call still reaches the list with its text unchanged.
TEST(ToolCallList, ArgumentsReadAsJsonOrKeptAsText) {
  const std::vector<CollectedCall> calls = {{"a", "core_ls", "{\"path\":\".\"}"},
                                            {"b", "core_ls", "{\"path\":"}};
  const std::vector<models::OpenAiToolCall> expected = {{"a", "core_ls", {{"path", "."}}},
                                                        {"b", "core_ls", json("{\"path\":")}};
  EXPECT_EQ(to_openai_tool_calls(calls), expected);
}

}  // namespace
}  // namespace libdrov::llm::agents
