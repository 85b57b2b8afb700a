// Whole user requests of a live session against a scripted chat-completions server, with an
// in-process sink: the context-limit compaction and retry, the rate-limit wait on a virtual clock,
// cancel while streaming, while a tool runs and while a confirmation waits, a failed turn, and the
// numbering of every event of a turn.
#include "session/execute/execute_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_dirs.h"
#include "base/runtime/clock.h"
#include "base/runtime/runtime.h"
#include "config/sections/session_compaction.h"
#include "llm/tools/tool.h"
#include "session/compaction/budget.h"
#include "session/confirmation.h"
#include "session/events.h"
#include "session/execute/live_snapshot.h"
#include "session/execute/open_session.h"
#include "session/execute/turn.h"
#include "session/live_session.h"
#include "session/manager.h"
#include "session/manual_compaction.h"
#include "session/session_id.h"
#include "session/store/revisions.h"
#include "session/store/snapshot_db.h"
#include "support/loopback_server.h"
#include "unit/session/session_test_support.h"

namespace libdrov::session::execute {
namespace {

using llm::models::OpenAiMessage;
using llm::models::OpenAiRole;
using nlohmann::json;
using test::Connection;
using test::Gate;
using test::LoopbackServer;
using test::RecordedRequest;
using testing::RecordingSink;
using namespace std::chrono_literals;

constexpr std::string_view kModel = "gpt-4o-mini";

std::string chunk(json delta, json finish = nullptr, json usage = nullptr) {
  json body = {
      {"id", "chatcmpl-scripted"},
      {"object", "chat.completion.chunk"},
      {"created", 1700000000},
      {"model", kModel},
      {"choices", json::array({{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}};
  if (!usage.is_null()) body["usage"] = std::move(usage);
  return body.dump();
}

const json kUsage = {{"prompt_tokens", 100}, {"completion_tokens", 10}, {"total_tokens", 110}};

// Streams `pieces` of answer text, then the calls, then the finish chunk with usage and [DONE].
void stream_answer(Connection& c, const std::vector<std::string>& pieces,
                   const std::vector<std::pair<std::string, json>>& calls = {}) {
  c.begin_event_stream();
  c.write_event(chunk({{"role", "assistant"}, {"content", ""}}));
  for (const auto& piece : pieces) c.write_event(chunk({{"content", piece}}));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    c.write_event(
        chunk({{"tool_calls",
                json::array(
                    {{{"index", i},
                      {"id", "call_" + std::to_string(i + 1)},
                      {"type", "function"},
                      {"function", {{"name", calls[i].first}, {"arguments", calls[i].second.dump()}}}}})}}));
  }
  c.write_event(chunk(json::object(), calls.empty() ? "stop" : "tool_calls", kUsage));
  c.write_event("[DONE]");
  c.end_chunked();
}

using Step = std::function<void(const RecordedRequest&, Connection&)>;

Step answer(std::string text) {
  return [text](const RecordedRequest&, Connection& c) { stream_answer(c, {text}); };
}
Step call_tool(std::string name, json args) {
  return [name, args](const RecordedRequest&, Connection& c) { stream_answer(c, {}, {{name, args}}); };
}
Step fail_with(int status, json body) {
  return [status, body](const RecordedRequest&, Connection& c) { c.respond_json(status, body.dump()); };
}

const json kContextFull = {{"error",
                            {{"message",
                              "This model's maximum context length is 128000 tokens "
                              "(context_length_exceeded)"},
                             {"type", "invalid_request_error"},
                             {"code", "context_length_exceeded"}}}};

// The chat-completions server: streamed requests take the next step (the last one repeats), and
// the summariser's non-streamed request gets a completion holding `summary_`.
class ScriptedProvider {
 public:
  ScriptedProvider()
      : server_(test::each_request([this](const RecordedRequest& r, Connection& c) { serve(r, c); })) {}

  void script(std::vector<Step> steps) {
    std::lock_guard lock(mutex_);
    steps_.assign(steps.begin(), steps.end());
  }
  std::string base_url() const { return server_.url("/v1"); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // Holds every summariser request unanswered until release_summaries().
  void hold_summaries() {
    std::lock_guard lock(mutex_);
    hold_summaries_ = true;
  }
  void release_summaries() { summary_gate_.open(); }
  void wait_for_requests(std::size_t count) const { server_.wait_for_requests(count); }
  int summariser_calls() const {
    int n = 0;
    for (const auto& r : requests()) n += !is_streamed(r);
    return n;
  }
  static bool is_streamed(const RecordedRequest& r) {
    auto body = json::parse(r.body, nullptr, false);
    return body.is_object() && body.value("stream", false);
  }

 private:
  void serve(const RecordedRequest& r, Connection& c) {
    if (!is_streamed(r)) {
      bool hold = false;
      {
        std::lock_guard lock(mutex_);
        hold = hold_summaries_;
      }
      if (hold && !c.wait(summary_gate_)) return;
      const json reply = {
          {"id", "chatcmpl-summary"},
          {"object", "chat.completion"},
          {"created", 1700000000},
          {"model", kModel},
          {"choices",
           json::array(
               {{{"index", 0},
                 {"message",
                  {{"role", "assistant"},
                   {"content", "<summary>{\"goal\":\"scripted summary of the early talk\"}</summary>"}}},
                 {"finish_reason", "stop"}}})},
          {"usage", kUsage}};
      c.respond_json(200, reply.dump());
      return;
    }
    Step step;
    {
      std::lock_guard lock(mutex_);
      if (steps_.empty()) {
        step = answer("ok");
      } else {
        step = steps_.front();
        if (steps_.size() > 1) steps_.pop_front();
      }
    }
    step(r, c);
  }

  std::mutex mutex_;
  std::deque<Step> steps_;       // guarded by mutex_
  bool hold_summaries_ = false;  // guarded by mutex_
  Gate summary_gate_;
  LoopbackServer server_;
};

// A read tool whose call waits until the test opens its gate. `on_prepare`, when given, runs once
// as the gateway prepares a call (before the call is announced and started); `runs` counts the
// calls that ran.
class BlockingTool final : public llm::tools::Tool {
 public:
  explicit BlockingTool(std::shared_ptr<Gate> gate, std::function<void()> on_prepare = {},
                        std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0))
      : gate_(std::move(gate)),
        on_prepare_(std::make_shared<std::function<void()>>(std::move(on_prepare))),
        runs_(std::move(runs)) {}
  std::string name() const override { return "wait_here"; }
  std::string description() const override { return "Waits."; }
  llm::tools::ToolKind kind() const override { return llm::tools::ToolKind::Read; }
  llm::tools::ToolOperation operation() const override { return llm::tools::ToolOperation::Explored; }
  std::string key_path(std::string_view, bool) const override {
    if (*on_prepare_) std::exchange(*on_prepare_, nullptr)();
    return "*";
  }
  json definition() const override {
    return llm::tools::tool_definition(name(), description(),
                                       {{"type", "object"}, {"properties", json::object()}});
  }
  std::unique_ptr<Tool> clone_box() const override { return std::make_unique<BlockingTool>(*this); }

 private:
  llm::tools::ToolResult run(const llm::tools::ToolCall&) override {
    ++*runs_;
    gate_->wait();
    llm::tools::ToolResult r;
    r.success = true;
    r.executed = true;
    r.stdout_text = "waited";
    return r;
  }

  std::shared_ptr<Gate> gate_;
  std::shared_ptr<std::function<void()>> on_prepare_;
  std::shared_ptr<std::atomic<int>> runs_;
};

// Passes every event on to `inner` and runs `on_end` once, as the first End event is delivered,
// on the thread that delivers it.
class EndHookSink final : public EventSink {
 public:
  EndHookSink(std::shared_ptr<RecordingSink> inner, std::function<void()> on_end)
      : inner_(std::move(inner)), on_end_(std::move(on_end)) {}
  void deliver(CoreEvent&& event, bool is_end) override {
    const bool end = event.event_type == CoreEventType::End;
    inner_->deliver(std::move(event), is_end);
    if (end && on_end_) std::exchange(on_end_, nullptr)();
  }

 private:
  std::shared_ptr<RecordingSink> inner_;
  std::function<void()> on_end_;
};

OpenAiMessage message(OpenAiRole role, std::string content) {
  OpenAiMessage m;
  m.role = role;
  m.content = std::move(content);
  return m;
}

// Prose of about `chars` characters, so the token estimate grows with it.
std::string prose(std::size_t chars) {
  std::string out;
  for (std::size_t i = 0; out.size() < chars; ++i) out += "word" + std::to_string(i % 97) + " ";
  return out;
}

std::vector<std::string> texts_of(const std::vector<CoreEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.event_type == CoreEventType::Text && e.text) out.push_back(*e.text);
  }
  return out;
}

std::size_t count_type(const std::vector<CoreEvent>& events, CoreEventType type) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.event_type == type;
  return n;
}

std::string dump(const std::vector<CoreEvent>& events) {
  std::string out;
  for (const auto& e : events) out += core_event_json(e).dump() + "\n";
  return out;
}

class ExecuteFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_environment_provider(provider_.base_url(), std::string(kModel));
    reopen();
  }
  // A fresh session with a fresh sink in place of the current one.
  void reopen() {
    if (!id_.empty()) SessionManager::shared().remove(id_);
    id_ = create_session_id();
    auto opened = open_session(SessionManager::shared(), id_);
    ASSERT_TRUE(opened) << opened.error().chain();
    state_ = opened->agent;
    (void)SessionManager::shared().with_session(id_,
                                                [](SessionEntry& e) { e.agent_mode = AgentMode::Build; });
    sink_ = std::make_shared<RecordingSink>();
    ASSERT_TRUE(subscribe_events(SessionManager::shared(), id_, sink_));
  }
  void TearDown() override {
    tool_gate_->open();
    if (worker_.joinable()) worker_.join();
    SessionManager::shared().remove(id_);
    if (!written_config_.empty()) std::filesystem::remove(written_config_);
  }

  std::vector<OpenAiMessage> history() {
    auto guard = state_->mutex.lock();
    return state_->agent->history;
  }
  void set_history(std::vector<OpenAiMessage> messages) {
    auto guard = state_->mutex.lock();
    state_->agent->history = std::move(messages);
  }
  // The early turn is big enough that summarising it saves more than the configured minimum
  // reduction (10240 tokens); the later big turn stays in the kept tail.
  void set_compactable_history() {
    set_history({message(OpenAiRole::User, "early-turn-marker " + prose(80000)),
                 message(OpenAiRole::Assistant, "noted"), message(OpenAiRole::User, prose(200000)),
                 message(OpenAiRole::Assistant, "noted again")});
  }
  // The next request overflows the window, is compacted, and is answered.
  void expect_overflow_compacted() {
    provider_.script({fail_with(400, kContextFull), answer("answered after compaction")});
    auto again = run("and now?");
    ASSERT_TRUE(again) << dump(sink_->events());
    EXPECT_EQ(again->content, "answered after compaction");
  }
  void add_blocking_tool() {
    auto guard = state_->mutex.lock();
    state_->agent->tools.push_back(std::make_unique<BlockingTool>(tool_gate_));
  }
  void set_approval(ApprovalMode mode) {
    (void)SessionManager::shared().with_session(id_, [&](SessionEntry& e) { e.approval_mode = mode; });
  }

  // The session as the front end drives it, sharing the fixture's slot.
  LiveSession live() const { return LiveSession(SessionManager::shared(), id_, state_, pending_); }
  base::Result<llm::agents::TurnResult> run(std::string_view text) { return live().execute(text, clock_); }
  // Runs the request on a worker thread; join() gives its result.
  void start(std::string text) {
    worker_ = std::thread([this, text] { result_.emplace(run(text)); });
  }
  base::Result<llm::agents::TurnResult> join() {
    worker_.join();
    return *result_;
  }
  // Closes a pending confirmation and trips the running turn, while the turn holds the agent.
  void cancel() { ASSERT_TRUE(live().cancel()) << "no running turn to cancel"; }
  void cancel_while_the_request_waits_for_the_agent(bool config_changed);

  ScriptedProvider provider_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  PendingSlot pending_ = std::make_shared<PendingConfirmationSlot>();
  base::runtime::VirtualClock clock_;
  std::shared_ptr<Gate> tool_gate_ = std::make_shared<Gate>();
  std::string id_;
  std::shared_ptr<AgentState> state_;
  std::thread worker_;
  std::optional<base::Result<llm::agents::TurnResult>> result_;
  std::filesystem::path written_config_;  // a configuration file a test wrote, removed after it
};

TEST_F(ExecuteFlow, ContextLimitCompactsOnceWithTheSummaryAndRetries) {
  // The early turn is big enough that summarising it saves more than the configured minimum
  // reduction (10240 tokens); the later big turn stays in the kept tail.
  const std::string early = "early-turn-marker " + prose(80000);
  set_history({message(OpenAiRole::User, early), message(OpenAiRole::Assistant, "noted"),
               message(OpenAiRole::User, prose(200000)), message(OpenAiRole::Assistant, "noted again")});
  provider_.script({fail_with(400, kContextFull), answer("answered after compaction")});

  auto result = run("and now?");
  std::string seen;
  for (const auto& r : provider_.requests())
    seen += r.body.substr(r.body.size() > 300 ? r.body.size() - 300 : 0) + "\n";
  ASSERT_TRUE(result) << dump(sink_->events()) << seen;

  EXPECT_EQ(provider_.summariser_calls(), 1);
  const auto requests = provider_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(ScriptedProvider::is_streamed(requests[2]));
  EXPECT_NE(requests[2].body.find("scripted summary of the early talk"), std::string::npos);
  EXPECT_EQ(requests[2].body.find("early-turn-marker"), std::string::npos);
  EXPECT_NE(requests[0].body.find("early-turn-marker"), std::string::npos);

  const auto events = sink_->events();
  const auto texts = texts_of(events);
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "\n⚠️  Context limit exceeded. Performing automatic compaction...\n");
  EXPECT_TRUE(texts[1].starts_with("✅ Context compacted: ")) << texts[1];
  EXPECT_TRUE(texts[1].ends_with(" tokens)\n\n")) << texts[1];
  std::string answer_text;  // the answer may arrive in pieces
  for (std::size_t i = 2; i < texts.size(); ++i) answer_text += texts[i];
  EXPECT_EQ(answer_text, "answered after compaction");
  EXPECT_EQ(count_type(events, CoreEventType::Error), 0u);

  const auto after = history();
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[after.size() - 2], message(OpenAiRole::User, "and now?"));
  EXPECT_EQ(after.back().content, "answered after compaction");
  std::size_t memories = 0;
  for (const auto& m : after) memories += m.content.find("<session_memory>") != std::string::npos;
  EXPECT_EQ(memories, 1u);
}

TEST_F(ExecuteFlow, ContextLimitAgainAfterTheCompactionFailsTheTurn) {
  const std::vector<OpenAiMessage> before = {
      message(OpenAiRole::User, prose(40000)), message(OpenAiRole::Assistant, "noted"),
      message(OpenAiRole::User, prose(200000)), message(OpenAiRole::Assistant, "noted again")};
  set_history(before);
  provider_.script({fail_with(400, kContextFull)});

  auto result = run("and now?");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kErrorAlreadyEmitted);
  EXPECT_EQ(provider_.summariser_calls(), 1);
  const auto events = sink_->events();
  EXPECT_EQ(count_type(events, CoreEventType::Error), 1u);
  EXPECT_EQ(events.back().event_type, CoreEventType::Error);
}

// Cancelling the turn while its context-limit compaction waits for the summary ends the turn,
// and is no fruitless compaction: the session's retry budget stays whole, so the next request
// that overflows the window is compacted and answered.
TEST_F(ExecuteFlow, CancelDuringTheContextLimitCompactionKeepsTheRetryBudget) {
  set_compactable_history();
  provider_.hold_summaries();
  provider_.script({fail_with(400, kContextFull)});
  start("and now?");
  provider_.wait_for_requests(2);  // the request that overflowed, then the summariser's
  cancel();
  auto cancelled = join();
  ASSERT_TRUE(cancelled) << cancelled.error().chain();
  EXPECT_EQ(cancelled->content, "");
  EXPECT_EQ(read_session_state(id_).auto_compaction_retries, 0u);
  for (const auto& text : texts_of(sink_->events())) {
    EXPECT_EQ(text.find("Compaction did not reduce context size"), std::string::npos) << text;
  }

  provider_.release_summaries();
  sink_->clear();
  expect_overflow_compacted();
}

// The server counts more input than the history's own estimate: tool definitions and the system
// prompt are in it. When that input is over the trigger and the history alone is not, the
// compaction after the answer has nothing to summarise; that is no fruitless compaction, so the
// retry budget stays whole for the request that later overflows the window.
TEST_F(ExecuteFlow, CompactionNotDueByTheHistoryKeepsTheRetryBudget) {
  const auto settings = config::sections::session_compaction_defaults();
  const compaction::CompactionBudget budget =
      compaction::evaluate_compaction_budget(history(), settings, kModel);
  const json big_input = {{"prompt_tokens", budget.hysteresis_trigger_tokens + 1000},
                          {"completion_tokens", 10},
                          {"total_tokens", budget.hysteresis_trigger_tokens + 1010}};
  provider_.script({[big_input](const RecordedRequest&, Connection& c) {
    c.begin_event_stream();
    c.write_event(chunk({{"role", "assistant"}, {"content", "short answer"}}));
    c.write_event(chunk(json::object(), "stop", big_input));
    c.write_event("[DONE]");
    c.end_chunked();
  }});
  auto first = run("a short question");
  ASSERT_TRUE(first) << dump(sink_->events());
  EXPECT_EQ(provider_.summariser_calls(), 0);
  EXPECT_EQ(read_session_state(id_).auto_compaction_retries, 0u);

  set_compactable_history();
  sink_->clear();
  expect_overflow_compacted();
}

// The input the server reported for the last request is the before figure of a manual
// compaction only while it describes the history: once a compaction has replaced the history, a
// second one starts from the estimate of what is there, not from the input of a history gone.
TEST_F(ExecuteFlow, ManualCompactionAfterACompactionStartsFromTheHistoryItHas) {
  set_compactable_history();
  ASSERT_TRUE(run("one more"));  // stores the history
  {
    // As a server reports it: the whole history as input.
    auto guard = state_->mutex.lock();
    llm::agents::Agent& agent = *state_->agent;
    ASSERT_TRUE(agent.last_usage_record);
    agent.last_usage_record->input_tokens = execute::estimate_agent_request_tokens(agent, agent.history);
  }
  auto first = compact_session_now(id_, state_, std::nullopt);
  ASSERT_TRUE(first) << first.error().chain();
  ASSERT_TRUE(first->changed);

  std::uint32_t estimate = 0;
  {
    auto guard = state_->mutex.lock();
    estimate = execute::estimate_agent_request_tokens(*state_->agent, state_->agent->history);
  }
  auto second = compact_session_now(id_, state_, std::nullopt);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(second->before_tokens, estimate);
  EXPECT_LT(second->before_tokens, first->before_tokens);
}

TEST_F(ExecuteFlow, RateLimitWaitsTheAskedDelayOnTheClock) {
  struct Row {
    std::string name;
    std::vector<Step> failures;  // the stream start retries its own attempts first
  };
  const Step in_stream = [](const RecordedRequest&, Connection& c) {
    c.begin_event_stream();
    c.write_event("Rate limit reached for requests. Please retry in 12.5s.");
    c.end_chunked();
  };
  const Step refused = fail_with(
      429,
      {{"error",
        {{"message", "Rate limit reached for gpt-4o-mini. Please retry in 12.5s."}, {"type", "requests"}}}});
  const std::vector<Row> rows = {
      {"in the stream", {in_stream}},
      {"refused at every start", {refused, refused, refused, refused}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reopen();
    std::vector<Step> steps = row.failures;
    steps.push_back(answer("after the wait"));
    provider_.script(steps);
    auto result = run("hello");
    ASSERT_TRUE(result) << result.error().chain();
    const auto sleeps = clock_.sleeps();
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.back(), std::chrono::duration_cast<base::runtime::Duration>(12500ms));
    const auto texts = texts_of(sink_->events());
    std::size_t notices = 0;
    for (const auto& t : texts) {
      notices += t == "\n⚠️  Rate limit exceeded. Waiting for 12.5s before retrying...\n";
    }
    EXPECT_EQ(notices, 1u);
    std::string joined;
    for (const auto& t : texts) joined += t;
    EXPECT_TRUE(joined.ends_with("after the wait")) << joined;
    EXPECT_EQ(history().back().content, "after the wait");
  }
}

// "Sun, 06 Nov 1994 08:49:37 GMT" for the wall-clock time `ahead` from now.
std::string http_date(std::chrono::seconds ahead) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + ahead);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

TEST_F(ExecuteFlow, RetryWaitsAreTakenOnTheClockUpToTheTurnsDeadline) {
  const auto refuse = [](int status, std::string retry_after) -> Step {
    return [status, retry_after](const RecordedRequest&, Connection& c) {
      c.respond(status, {{"Content-Type", "application/json"}, {"Retry-After", retry_after}},
                R"({"error":{"message":"slow down","type":"requests"}})");
    };
  };
  const auto limited = [](std::string text) -> Step {
    return [text](const RecordedRequest&, Connection& c) {
      c.begin_event_stream();
      c.write_event(text);
      c.end_chunked();
    };
  };
  const Step overloaded = fail_with(503, {{"error", "overloaded"}});
  // The failing request first uses up `spent` of the turn's virtual time.
  const auto after = [this](base::runtime::Duration spent, Step failure) -> Step {
    return [this, spent, failure](const RecordedRequest& r, Connection& c) {
      clock_.advance(spent);
      failure(r, c);
    };
  };
  struct Row {
    std::string name;
    Step failure;  // answered to the first request; the second gets the answer
    bool answered;
    base::runtime::Duration least_wait;  // the one sleep, at least this and at most `most_wait`
    base::runtime::Duration most_wait;
  };
  const std::vector<Row> rows = {
      {"seconds", refuse(429, "2"), true, 2s, 2s},
      {"an HTTP date", refuse(503, http_date(120s)), true, 100s, 120s},
      {"an unreadable value keeps the back-off", refuse(429, "soon"), true, 1s, 1s},
      {"seconds past the turn's deadline", refuse(429, "3600"), false, {}, {}},
      {"an HTTP date past the turn's deadline", refuse(503, http_date(2h)), false, {}, {}},
      {"a rate-limit hint", limited("Rate limit. Please retry in 1700s."), true, 1700s, 1700s},
      {"a hint past the turn's deadline", limited("Rate limit. Please retry in 3600s."), false, {}, {}},
      {"the default wait past it", after(1798s, limited("Rate limit reached.")), false, {}, {}},
      {"a transient wait past it", after(1799500ms, overloaded), false, {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reopen();
    provider_.script({row.failure, answer("after the wait")});
    const std::size_t requests = provider_.requests().size();
    const std::size_t slept = clock_.sleeps().size();
    auto result = run("hello");
    const auto sleeps = clock_.sleeps();
    const std::vector<base::runtime::Duration> waits(sleeps.begin() + static_cast<std::ptrdiff_t>(slept),
                                                     sleeps.end());
    if (row.answered) {
      ASSERT_TRUE(result) << result.error().chain();
      EXPECT_EQ(history().back().content, "after the wait");
      EXPECT_EQ(provider_.requests().size(), requests + 2);
      ASSERT_EQ(waits.size(), 1u);
      EXPECT_GE(waits[0], row.least_wait);
      EXPECT_LE(waits[0], row.most_wait);
    } else {
      // Given up at the first answer: no wait, no further request, one Error event.
      ASSERT_FALSE(result);
      EXPECT_EQ(provider_.requests().size(), requests + 1);
      EXPECT_TRUE(waits.empty());
      EXPECT_EQ(count_type(sink_->events(), CoreEventType::Error), 1u);
    }
  }
}

enum class CancelPoint { Streaming, Tool, Confirmation };

TEST_F(ExecuteFlow, CancelEndsTheTurnAndRollsBackToTheCheckpoint) {
  struct Row {
    std::string name;
    CancelPoint point;
  };
  const std::vector<Row> rows = {
      {"while streaming", CancelPoint::Streaming},
      {"while a tool runs", CancelPoint::Tool},
      {"while a confirmation waits", CancelPoint::Confirmation},
  };
  auto stream_gate = std::make_shared<Gate>();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reopen();
    Step first;
    CoreEventType trigger = CoreEventType::Text;
    switch (row.point) {
      case CancelPoint::Streaming:
        first = [stream_gate](const RecordedRequest&, Connection& c) {
          c.begin_event_stream();
          c.write_event(chunk({{"content", "partial answer"}}));
          c.wait(*stream_gate);
        };
        trigger = CoreEventType::StageStart;  // the answer is streaming; its text may be held back
        break;
      case CancelPoint::Tool:
        // A request reloads the configuration when a file changed since the session opened (the
        // first open of a new home writes the runtime settings), which rebuilds the tool list, so
        // the blocking tool joins after one warm-up request.
        provider_.script({answer("warmed up")});
        start("warm up");
        ASSERT_TRUE(join());
        sink_->clear();
        add_blocking_tool();
        first = call_tool("wait_here", json::object());
        trigger = CoreEventType::ToolStart;
        break;
      case CancelPoint::Confirmation:
        set_approval(ApprovalMode::ReadOnly);
        first = call_tool("core_write", {{"file_path", "cancelled.txt"}, {"content", "x"}});
        trigger = CoreEventType::ConfirmationRequested;
        break;
    }
    const std::vector<OpenAiMessage> before = history();
    provider_.script({first, answer("must not be reached")});
    start("please stop me");
    if (!sink_->wait_for(trigger)) {
      ADD_FAILURE() << dump(sink_->events());
      stream_gate->open();
      tool_gate_->open();
      drop_pending_confirmation(*pending_);
      (void)join();
      return;
    }
    cancel();
    auto result = join();
    ASSERT_TRUE(result) << result.error().chain();

    const auto events = sink_->events();
    ASSERT_FALSE(events.empty());
    const CoreEvent& end = events.back();
    EXPECT_EQ(end.event_type, CoreEventType::End);
    EXPECT_EQ(end.stage, "__END__");
    EXPECT_EQ(end.success, true);
    EXPECT_EQ(count_type(events, CoreEventType::End), 1u);
    EXPECT_EQ(count_type(events, CoreEventType::Error), 0u);

    std::vector<OpenAiMessage> expected = before;
    expected.push_back(message(OpenAiRole::User, "please stop me"));
    EXPECT_EQ(history(), expected);
  }
  stream_gate->open();
}

TEST_F(ExecuteFlow, CancelAfterTheAnswerEndedKeepsTheFinishedTurn) {
  // The user cancels just as the whole answer has arrived: the turn is over and stays, in the
  // live history and in the store, and it ends once.
  ASSERT_TRUE(subscribe_events(SessionManager::shared(), id_,
                               std::make_shared<EndHookSink>(sink_, [this] { cancel(); })));
  const std::vector<OpenAiMessage> before = history();
  provider_.script({answer("the whole answer")});
  auto result = run("answer me");
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(result->content, "the whole answer");

  std::vector<OpenAiMessage> expected = before;
  expected.push_back(message(OpenAiRole::User, "answer me"));
  expected.push_back(message(OpenAiRole::Assistant, "the whole answer"));
  EXPECT_EQ(history(), expected);
  EXPECT_EQ(count_type(sink_->events(), CoreEventType::End), 1u) << dump(sink_->events());

  auto db = store::open_snapshot_db();
  ASSERT_TRUE(db) << db.error().chain();
  auto stored = store::load_snapshot_messages(*db, id_);
  ASSERT_TRUE(stored) << stored.error().chain();
  ASSERT_TRUE(*stored);
  EXPECT_EQ((*stored)->messages, expected);
}

// The user compacts, sends a message while the summary is still being written, and cancels it
// before it could start: the request waits for the agent, and the cancel stops it there. When
// the compaction ends, the request keeps only the user's message (as any cancelled turn does),
// never calls the model and ends once. With `config_changed` the request first reloads the
// changed configuration, and it is that reload which waits for the agent.
void ExecuteFlow::cancel_while_the_request_waits_for_the_agent(bool config_changed) {
  provider_.script({answer("warmed up")});
  ASSERT_TRUE(run("warm up"));  // a changed configuration is reloaded here, not by the request below
  if (config_changed) {
    const std::filesystem::path runtime = base::runtime_config_path();
    std::filesystem::create_directories(runtime.parent_path());
    std::ofstream(runtime) << "{}";
    written_config_ = runtime;
    // The session last loaded its configuration before this file existed.
    (void)SessionManager::shared().with_turn_state(id_, [](TurnState& turn) { turn.config_stamp = 0; });
  }
  set_compactable_history();
  {
    // A history put in place: the input the server reported was that of another one.
    auto guard = state_->mutex.lock();
    state_->agent->history_replaced_since_usage = true;
  }
  provider_.hold_summaries();
  std::optional<base::Result<ManualCompaction>> compacted;
  const std::size_t served = provider_.requests().size();
  std::thread compacting([&] { compacted.emplace(live().compact(std::nullopt)); });
  provider_.wait_for_requests(served + 1);  // the compaction holds the agent through its summary
  sink_->clear();

  provider_.script({answer("must not be reached")});
  const auto waiting = state_->mutex.tickets_issued();
  start("never mind");
  while (state_->mutex.tickets_issued() == waiting) std::this_thread::yield();
  EXPECT_TRUE(live().cancel()) << "the waiting request was not there to cancel";
  provider_.release_summaries();
  compacting.join();
  ASSERT_TRUE(compacted.has_value());
  ASSERT_TRUE(*compacted) << compacted->error().chain();
  ASSERT_TRUE((*compacted)->changed);
  auto result = join();
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(result->content, "");

  const auto events = sink_->events();
  EXPECT_EQ(provider_.requests().size(), served + 1) << "the cancelled request called the model";
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event_type, CoreEventType::End);
  EXPECT_EQ(events.back().success, true);
  EXPECT_EQ(count_type(events, CoreEventType::End), 1u) << dump(events);
  auto db = store::open_snapshot_db();
  ASSERT_TRUE(db) << db.error().chain();
  auto stored = store::load_snapshot_messages(*db, id_);
  ASSERT_TRUE(stored) << stored.error().chain();
  ASSERT_TRUE(*stored);
  EXPECT_EQ((*stored)->messages, history());
  ASSERT_FALSE(history().empty());
  EXPECT_EQ(history().back(), message(OpenAiRole::User, "never mind"));
}

TEST_F(ExecuteFlow, CancelWhileTheRequestWaitsForTheAgentStopsItBeforeTheModel) {
  cancel_while_the_request_waits_for_the_agent(false);
}

TEST_F(ExecuteFlow, CancelWhileTheReloadOfAChangedConfigurationWaitsForTheAgentStopsTheRequest) {
  cancel_while_the_request_waits_for_the_agent(true);
}

// The user cancels as the model's tool call is being prepared, before the tool has started: the
// tool does not run at all, and the turn ends at its checkpoint.
TEST_F(ExecuteFlow, CancelBeforeTheToolStartsRunsNothing) {
  provider_.script({answer("warmed up")});
  ASSERT_TRUE(run("warm up"));  // a changed configuration is reloaded here, not by the request below
  auto runs = std::make_shared<std::atomic<int>>(0);
  auto open_gate = std::make_shared<Gate>();
  open_gate->open();
  {
    auto guard = state_->mutex.lock();
    state_->agent->tools.push_back(std::make_unique<BlockingTool>(
        open_gate, [this] { cancel(); }, runs));
  }
  const std::vector<OpenAiMessage> before = history();
  sink_->clear();
  provider_.script({call_tool("wait_here", json::object()), answer("must not be reached")});
  auto result = run("look it up");
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(result->content, "");
  // Whatever the turn handed to the blocking pool has finished by now.
  ASSERT_TRUE(base::runtime::Runtime::shared().blocking().wait_idle(std::chrono::steady_clock::now() + 30s));
  EXPECT_EQ(runs->load(), 0) << "the tool ran after the cancel";

  std::vector<OpenAiMessage> expected = before;
  expected.push_back(message(OpenAiRole::User, "look it up"));
  EXPECT_EQ(history(), expected);
  EXPECT_EQ(count_type(sink_->events(), CoreEventType::End), 1u) << dump(sink_->events());
}

TEST_F(ExecuteFlow, HistoryClearedAsTheTurnEndsStaysClearedInTheStore) {
  // The user clears the history while the answer ends: the clear waits for the request and the
  // request's save does not bring the conversation back.
  std::thread clearing;
  std::optional<base::Result<void>> cleared;
  ASSERT_TRUE(subscribe_events(SessionManager::shared(), id_, std::make_shared<EndHookSink>(sink_, [&] {
                                 const auto waiters = [&] {
                                   return state_->mutex.tickets_issued() + state_->requests.tickets_issued();
                                 };
                                 const auto before = waiters();
                                 clearing = std::thread([&] { cleared.emplace(live().clear_history()); });
                                 while (waiters() == before) std::this_thread::yield();
                               })));
  provider_.script({answer("the answer")});
  auto result = run("answer me");
  ASSERT_TRUE(clearing.joinable());
  clearing.join();
  ASSERT_TRUE(result) << result.error().chain();
  ASSERT_TRUE(cleared.has_value());
  ASSERT_TRUE(*cleared) << cleared->error().chain();

  EXPECT_EQ(history(), std::vector<OpenAiMessage>{});
  auto db = store::open_snapshot_db();
  ASSERT_TRUE(db) << db.error().chain();
  auto stored = store::load_snapshot_messages(*db, id_);
  ASSERT_TRUE(stored) << stored.error().chain();
  ASSERT_TRUE(*stored);
  EXPECT_EQ((*stored)->messages, std::vector<OpenAiMessage>{});
}

TEST_F(ExecuteFlow, FailedTurnEmitsOneErrorAndDropsTheUserMessage) {
  struct Row {
    std::string name;
    Step failure;
    std::string shown;
  };
  const std::vector<Row> rows = {
      {"rejected request",
       fail_with(400,
                 {{"error", {{"message", "Unknown parameter: 'x'."}, {"type", "invalid_request_error"}}}}),
       "LLM request rejected (invalid request error): check message history or request parameters: OpenAI "
       "stream error 400 Bad Request: Unknown parameter: 'x'."},
      {"stream cut before the end marker",
       [](const RecordedRequest&, Connection& c) {
         c.begin_event_stream();
         c.write_event(chunk({{"content", "half"}}));
         c.cut();
       },
       "OpenAI stream error: error decoding response body: transfer closed with outstanding read data "
       "remaining "
       "(Transport(error decoding response body: transfer closed with outstanding read data remaining))"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reopen();
    const std::vector<OpenAiMessage> before = history();
    provider_.script({row.failure});
    auto result = run("this will fail");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, kErrorAlreadyEmitted);
    const auto events = sink_->events();
    ASSERT_EQ(count_type(events, CoreEventType::Error), 1u);
    EXPECT_EQ(events.back().event_type, CoreEventType::Error);
    EXPECT_EQ(events.back().error_message, row.shown);
    EXPECT_EQ(history(), before);
  }
}

TEST_F(ExecuteFlow, EventsAreNumberedWithoutGapsAcrossTextToolsAndTokens) {
  provider_.script({[](const RecordedRequest&, Connection& c) {
                      stream_answer(c, {"Let me ", "look."}, {{"core_ls", {{"path", "."}}}});
                    },
                    [](const RecordedRequest&, Connection& c) {
                      stream_answer(c, {"Done ", "looking."});
                    }});
  auto result = run("list the folder");
  ASSERT_TRUE(result) << result.error().chain();

  const auto events = sink_->events();
  for (CoreEventType type :
       {CoreEventType::Text, CoreEventType::ToolStart, CoreEventType::ToolEnd, CoreEventType::TokenStats}) {
    EXPECT_GE(count_type(events, type), 1u) << static_cast<int>(type);
  }
  std::vector<std::uint64_t> seqs, expected;
  for (std::size_t i = 0; i < events.size(); ++i) {
    seqs.push_back(events[i].seq.value_or(0));
    expected.push_back(i + 1);
  }
  EXPECT_EQ(seqs, expected);
}

}  // namespace
}  // namespace libdrov::session::execute
