/*
 * Runs the agent's turn loop against scripted model answers and checks what it leaves behind: the
 * result, the history, the events, the token figures and the waits. Answers reach the loop either
 * through a loopback HTTP server and the real client, or as items handed over directly, which
 * allows content the client does not carry. Both ways play a list in order and repeat its last
 * entry. An event log turns callbacks into short lines, and a virtual clock stands in for time, so
 * retries and the deadline can be tested quickly. Logs and sources are captured by pointer and
 * must outlive the run.
 */
#include "llm/agents/turn_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/app_dirs.h"
#include "base/json/read.h"
#include "llm/agents/history.h"
#include "llm/models/provider_resolve.h"
#include "llm/tools/builtin/core_view.h"
#include "llm/tools/tool_result.h"
#include "scripted_tool.h"
#include "support/loopback_server.h"

namespace libdrov::llm::agents {
namespace {

using namespace std::chrono_literals;
using models::OpenAiMessage;
using models::OpenAiRole;
using nlohmann::json;

// One scripted answer: an error status with a body, or the data of each server-sent event.
struct Answer {
  // With 200 the events are played and error_body is ignored; with another status error_body is
  // used and the events are ignored.
  int status = 200;
  std::string error_body;
  std::vector<json> events;
};

// Serves the answers in order, the last one again for every later request.
class ScriptedProvider {
 public:
  // The handler captures `this`, so the object must stay where it was built. At least one answer
  // is needed, since an empty list would make `answers_.size() - 1` wrap around.
  explicit ScriptedProvider(std::vector<Answer> answers)
      : answers_(std::move(answers)),
        server_(test::each_request([this](const test::RecordedRequest&, test::Connection& c) { serve(c); })) {
  }

  // Builds a new handle per call, aimed at this server, so the provider has to live as long as
  // requests go through the handle.
  std::shared_ptr<const models::ProviderHandle> handle() const {
    models::ProviderClientValues v;
    v.provider_id = "openai-compatible";
    v.provider_protocol = "OpenAICompatible";
    v.base_url = server_.url("/v1");
    v.api_key = "sk-test";
    v.model = "scripted-model";
    v.system_prompt = "You are a test agent.";
    v.output_max_tokens = 4096;
    return std::make_shared<const models::ProviderHandle>(models::create_provider_client(v));
  }

  // Parses what the client really sent. json::parse throws on a body that is not JSON, which fails
  // the test.
  std::vector<json> request_bodies() const {
    std::vector<json> out;
    for (const auto& r : server_.requests()) out.push_back(json::parse(r.body));
    return out;
  }
  std::size_t request_count() const { return server_.requests().size(); }

 private:
  void serve(test::Connection& c) {
    // The atomic step gives each request its own index even if two overlap. With three answers the
    // fifth request has i = 4 and gets min(4, 2) = 2, the last one.
    const std::size_t i = next_.fetch_add(1);
    const Answer& a = answers_[std::min(i, answers_.size() - 1)];
    if (a.status != 200) {
      c.respond_json(a.status, a.error_body);
      return;
    }
    c.begin_event_stream();
    for (const auto& e : a.events) c.write_event(e.dump());
    // An OpenAI-style stream marks its end with `[DONE]`; the chunked body is closed after it.
    c.write_event("[DONE]");
    c.end_chunked();
  }

  std::vector<Answer> answers_;
  std::atomic<std::size_t> next_{0};
  // Declared last so that it is built after the members its handler reads and destroyed before
  // them.
  test::LoopbackServer server_;
};

// A provider stream that yields scripted items.
class ItemStream final : public models::ChatChunkStream {
 public:
  explicit ItemStream(std::vector<json> items) : items_(std::move(items)) {}
  std::optional<base::Result<models::ChatChunk>> next(const std::stop_token&) override {
    // An empty optional means the stream is over. The stop token is ignored, so this stream cannot
    // show cancellation.
    if (next_ == items_.size()) return std::nullopt;
    return base::Result<models::ChatChunk>(models::chunk_from_json(items_[next_++]));
  }

 private:
  std::vector<json> items_;
  std::size_t next_ = 0;
};

// The same answers without HTTP: a start failure carries the error body as its text.
struct ScriptedSource {
  std::vector<Answer> answers;
  // Counts starts, failed ones included, and keeps counting over several runs, so a second run
  // goes on in the list where the first left off.
  std::size_t starts = 0;

  // The returned function points back to this object, which must outlive it. It ignores the
  // messages and tools it is given, so a test that needs to see the request uses ScriptedProvider.
  RoundStreamSource source() {
    return [this](const std::vector<OpenAiMessage>&, const std::vector<json>&,
                  std::stop_token) -> base::Result<std::unique_ptr<models::ChatChunkStream>> {
      const Answer& a = answers[std::min(starts++, answers.size() - 1)];
      if (a.status != 200) return base::fail(a.error_body);
      return std::make_unique<ItemStream>(a.events);
    };
  }
};

// Shapes one chat-completions chunk with a single choice. A null finish reason means that the
// answer goes on, and the usage key is left out entirely when none is given.
json chunk(json delta, json finish = nullptr, json usage = nullptr) {
  json c = {{"id", "resp"},
            {"model", "scripted-model"},
            {"created", 1700000000},
            {"choices", {{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish)}}}}};
  if (!usage.is_null()) c["usage"] = std::move(usage);
  return c;
}

json usage(int prompt, int completion) {
  return {{"prompt_tokens", prompt}, {"completion_tokens", completion}};
}

// The index, not the order of arrival, tells which call a fragment belongs to. json::array makes
// sure the single fragment ends up in a list; plain braces around one value are ambiguous in this
// library.
json call_fragment(int index, json fields) {
  fields["index"] = index;
  return chunk({{"tool_calls", json::array({std::move(fields)})}});
}

// Two chunks: the text, then an empty delta with the finish reason and the usage, 50 in and 5 out
// unless given.
Answer text_answer(std::string text, std::string finish, json u = usage(50, 5)) {
  return {200,
          "",
          {chunk({{"content", std::move(text)}}), chunk(json::object(), std::move(finish), std::move(u))}};
}

// Without an id the loop makes one from the tool name, which is why `echo` appears as `call_echo`
// in the expected histories.
Answer tool_answer(std::string name, std::string args, std::string id = "") {
  json fields = {{"function", {{"name", std::move(name)}, {"arguments", std::move(args)}}}};
  if (!id.empty()) fields["id"] = id;
  return {200, "", {call_fragment(0, fields), chunk(json::object(), "tool_calls", usage(40, 4))}};
}

// Ends with `stop` although no answer text came, which the loop must not take for a finished
// answer.
Answer reasoning_answer() {
  return {200, "", {chunk({{"reasoning_content", "hmm"}}), chunk(json::object(), "stop", usage(30, 3))}};
}

// Every event as a short line; TokenStats are kept apart.
struct EventLog {
  // Guards both lists during callbacks; the tests read them without it, after the run has
  // returned.
  std::mutex mutex;
  std::vector<std::string> lines;
  // Their position among the lines is lost, so tests look at how many there are and at the last
  // one.
  std::vector<agent_event::TokenStats> stats;

  EventCallback callback() {
    // Holds a pointer to this log, so the log must outlive the run. Event types not named below
    // leave no trace.
    return std::make_shared<const std::function<void(const AgentEvent&)>>([this](const AgentEvent& e) {
      std::lock_guard lock(mutex);
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, agent_event::Text>) lines.push_back("text:" + v.text);
            if constexpr (std::is_same_v<T, agent_event::StageStart>)
              lines.push_back(v.stage == AgentStage::Thinking ? "start:thinking" : "start:answering");
            if constexpr (std::is_same_v<T, agent_event::StageEnd>)
              lines.push_back(v.stage == AgentStage::Thinking ? "end:thinking" : "end:answering");
            if constexpr (std::is_same_v<T, agent_event::TokenStats>) stats.push_back(v);
            if constexpr (std::is_same_v<T, agent_event::End>) lines.push_back("end");
          },
          e);
    });
  }
};

// The positions are role, text, reasoning, tool calls and tool call id; the expected histories
// below are written in the same order.
OpenAiMessage user(std::string text) { return {OpenAiRole::User, std::move(text), {}, {}, {}}; }

// An agent with one user message whose events go to `log`.
Agent scripted_agent(std::string session_id, EventLog& log) {
  // Sets no provider: the caller hands a stream source to run_agent_loop_on instead.
  Agent agent = make_agent(std::move(session_id), "device-test");
  agent.history.push_back(user("q"));
  agent.event_callback = log.callback();
  return agent;
}

class TurnLoop : public ::testing::Test {
 protected:
  // Runs once before the suite's tests. A proxy set in the environment could otherwise catch the
  // requests meant for the loopback server.
  static void SetUpTestSuite() { test::clear_proxy_environment(); }

  Agent agent_for(const ScriptedProvider& provider, std::string session_id) {
    Agent agent = make_agent(std::move(session_id), "device-test");
    agent.provider.provider_id = "openai-compatible";
    agent.provider.model = "scripted-model";
    agent.provider.system_prompt = "You are a test agent.";
    agent.provider.handle = provider.handle();
    agent.history.push_back(user("Please look at the notes."));
    return agent;
  }
};

// The SQL sits in double quotes for the shell, so it may use single quotes but not double quotes,
// `$` or backticks. Rows come back one per line with `|` between columns, the tool's default.
// Error messages on stderr are not captured, so a failed query shows as missing rows in the
// comparison.
std::string sqlite_query(const std::filesystem::path& db, const std::string& sql) {
  const std::string command = "sqlite3 '" + db.string() + "' \"" + sql + "\"";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST_F(TurnLoop, StreamsRunsToolsContinuesAndRecords) {
  {
    // Each temporary stream is destroyed at the end of its statement, which writes and closes the
    // file before the tool reads it. The files land in the working directory, and the scripted
    // calls name them by relative path.
    std::ofstream("a.txt") << "alpha\n";
    std::ofstream("b.txt") << "beta\n";
  }
  // Round 1: text and two calls whose fragments arrive out of index order; index 1 has no id.
  // (This chat-completions client carries no reasoning; ReasoningStagesThroughTheLoop covers it.) Round 2 is
  // cut by the output limit, round 3 finishes.
  ScriptedProvider provider(std::vector<Answer>{
      {200,
       "",
       {chunk({{"content", "Reading."}}),
        call_fragment(1, {{"function", {{"name", "core_view"}, {"arguments", "{\"file_path\":"}}}}),
        call_fragment(0, {{"id", "call_a"}, {"function", {{"name", "core_view"}, {"arguments", ""}}}}),
        call_fragment(1, {{"function", {{"arguments", "\"b.txt\"}"}}}}),
        call_fragment(0, {{"function", {{"arguments", "{\"file_path\":\"a.txt\"}"}}}}),
        chunk(json::object(), "tool_calls",
              {{"prompt_tokens", 100},
               {"completion_tokens", 20},
               {"prompt_tokens_details", {{"cached_tokens", 10}}},
               {"completion_tokens_details", {{"reasoning_tokens", 8}}}})}},
      text_answer("Part one", "length", usage(200, 30)),
      text_answer(" and part two.", "stop", usage(260, 12)),
  });
  // A session id of this run's own: the token-usage database outlives a test that is repeated.
  static std::atomic<int> runs{0};
  const std::string session_id = "turn-e2e-session-" + std::to_string(++runs);
  Agent agent = agent_for(provider, session_id);
  agent.tools.push_back(std::make_unique<tools::builtin::CoreViewTool>("core_view", "View a file"));
  EventLog log;
  agent.event_callback = log.callback();
  base::runtime::VirtualClock clock;

  auto result = run_agent_loop(agent, {}, clock);
  ASSERT_TRUE(result) << result.error().chain();

  EXPECT_EQ(provider.request_count(), 3u);
  // The result holds the last round's text alone. `Part one` stays in the history, while
  // tools_used still tells of round 1.
  EXPECT_EQ(result->content, " and part two.");
  EXPECT_TRUE(result->tools_used);
  ASSERT_EQ(result->tool_records.size(), 2u);
  EXPECT_EQ(result->tool_records[0].tool_name, "core_view");
  EXPECT_TRUE(result->tool_records[0].success);
  EXPECT_TRUE(result->tool_records[1].success);

  // The history: the assistant message lists the calls in index order; each call's tool message
  // carries its id and the real file content.
  ASSERT_EQ(agent.history.size(), 7u);
  // The seven entries are the question (0), the calls (1), two tool results (2 and 3), the cut
  // text (4), the continuation prompt (5) and the final text (6).
  const OpenAiMessage& first = agent.history[1];
  EXPECT_EQ(first.role, OpenAiRole::Assistant);
  EXPECT_EQ(first.content, "Reading.");
  EXPECT_EQ(first.reasoning_content, std::nullopt);
  // Index 1 arrived first yet comes second. Its arguments were joined from `{"file_path":` and
  // `"b.txt"}` before parsing, since neither piece is valid JSON alone, and its missing id was
  // made from the tool name.
  EXPECT_EQ(first.tool_calls,
            (std::vector<models::OpenAiToolCall>{{"call_a", "core_view", {{"file_path", "a.txt"}}},
                                                 {"call_core_view", "core_view", {{"file_path", "b.txt"}}}}));
  EXPECT_EQ(agent.history[2].tool_call_id, "call_a");
  EXPECT_EQ(agent.history[3].tool_call_id, "call_core_view");
  auto a = tools::parse_tool_result(agent.history[2].content);
  auto b = tools::parse_tool_result(agent.history[3].content);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->success && b->success);
  // Looks only for the word written to the file, so the layout the viewer puts around it is not
  // fixed here.
  EXPECT_NE(a->stdout_text.find("alpha"), std::string::npos);
  EXPECT_NE(b->stdout_text.find("beta"), std::string::npos);
  EXPECT_EQ(agent.history[4], (OpenAiMessage{OpenAiRole::Assistant, "Part one", {}, {}, {}}));
  EXPECT_EQ(agent.history[5], user(std::string(kContinuationPrompt)));
  EXPECT_EQ(agent.history[6], (OpenAiMessage{OpenAiRole::Assistant, " and part two.", {}, {}, {}}));

  // The third request carries the continuation prompt and, first, the handle's system prompt.
  const auto bodies = provider.request_bodies();
  ASSERT_EQ(bodies.size(), 3u);
  // The system message plus the six history entries that existed before round 3, so history entry
  // 5 is found at position 6.
  EXPECT_EQ(bodies[2]["messages"].size(), 7u);
  EXPECT_EQ(bodies[2]["messages"][0]["role"], "system");
  EXPECT_EQ(bodies[2]["messages"][6]["content"], kContinuationPrompt);

  // The notice is sent between stages, after the cut answer has ended. `end` comes once, after the
  // final round, and not after the tool round or the cut one.
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                "start:answering", "text:Reading.", "end:answering", "start:answering", "text:Part one",
                "end:answering",
                "text:\n\n\u26A0\uFE0F [Agent] Output truncated (output_tokens limit reached). Requesting "
                "continuation (1/3)...\n",
                "start:answering", "text: and part two.", "end:answering", "end"}));

  // The last TokenStats holds the last request's reported figures and the session's sums.
  ASSERT_FALSE(log.stats.empty());
  // Holds round 3's report by itself, not a sum; the response id, model and creation time come
  // from its chunks.
  billing::TokenStatsRecord last_request;
  last_request.input_tokens = 260;
  last_request.output_tokens = 12;
  last_request.response_id = "resp";
  last_request.server_model = "scripted-model";
  last_request.server_created = 1700000000;
  billing::TokenStatsRecord session;
  // Sums over the three rounds: 100 + 200 + 260 = 560 in and 20 + 30 + 12 = 62 out. Cached and
  // thinking tokens were reported by round 1 alone.
  session.input_tokens = 560;
  session.input_cached_tokens = 10;
  session.output_tokens = 62;
  session.output_thinking_tokens = 8;
  EXPECT_EQ(log.stats.back().request, last_request);
  EXPECT_EQ(log.stats.back().session, session);
  EXPECT_EQ(agent.session_tokens, session);
  ASSERT_TRUE(agent.last_usage_record);
  EXPECT_EQ(agent.last_usage_record->input_tokens, 260u);

  // One row per request in the token-usage database, read with the sqlite3 tool.
  const auto db = base::app_dir(base::AppDirKind::Data) / "session_record.db";
  // Rows may share a millisecond, so input_tokens settles their order; this works because the
  // scripted figures grow from round to round. The 0 in the fifth column says that the figures are
  // the provider's and not estimates.
  EXPECT_EQ(sqlite_query(db,
                         "SELECT input_tokens, input_cached_tokens, output_tokens, output_thinking_tokens, "
                         "is_estimated, device_id FROM request_tokens_detail WHERE session_id='" +
                             session_id + "' ORDER BY timestamp_ms, input_tokens;"),
            "100|10|20|8|0|device-test\n200|0|30|0|0|device-test\n260|0|12|0|0|device-test\n");
}

TEST_F(TurnLoop, GuardsEndTheRun) {
  struct Case {
    std::string name;
    std::vector<Answer> answers;
    // Stream starts, failed ones included.
    std::size_t requests;
    // The history without the opening user message and with the texts of tool messages emptied.
    std::vector<OpenAiMessage> history_after_user;
    std::string content;
    // Text events that open with a blank line, in order and without their `text:` prefix.
    std::vector<std::string> notices;
  };
  const auto echo_call = [](std::string args, std::string id) {
    // The history keeps arguments as parsed JSON, so they are compared by value and not by
    // spacing.
    return OpenAiMessage{OpenAiRole::Assistant,
                         "",
                         {},
                         std::vector<models::OpenAiToolCall>{{id, "echo", json::parse(args)}},
                         {}};
  };
  const auto echo_result = [](std::string id) { return OpenAiMessage{OpenAiRole::Tool, "", {}, {}, id}; };
  // The fourth identical round is stopped before it enters the history, leaving three pairs. Two
  // reasoning-only rounds add a prompt, the third is retried without one, and the fourth request
  // brings the answer. Text that is always cut takes 1 + 3 requests, and the last cut brings a
  // closing notice instead of a prompt. A blank `stop` answer is asked for once more and leaves
  // neither history nor content. The 429 text is spelled out in full because ScriptedSource has no
  // client to word it; its `retry in 2s` becomes 2000ms.
  const std::vector<Case> cases = {
      {"identical calls stop in round four",
       {tool_answer("echo", "{\"n\":1}")},
       4,
       {echo_call("{\"n\":1}", "call_echo"), echo_result("call_echo"), echo_call("{\"n\":1}", "call_echo"),
        echo_result("call_echo"), echo_call("{\"n\":1}", "call_echo"), echo_result("call_echo")},
       "",
       {"\n\n\u26A0\uFE0F [Agent Guard] Tool call loop detected (identical calls on consecutive rounds). "
        "Forcibly "
        "terminated."}},
      {"a changed argument resets the count",
       {tool_answer("echo", "{\"n\":1}"), tool_answer("echo", "{\"n\":1}"), tool_answer("echo", "{\"n\":2}"),
        text_answer("done", "stop")},
       4,
       {echo_call("{\"n\":1}", "call_echo"),
        echo_result("call_echo"),
        echo_call("{\"n\":1}", "call_echo"),
        echo_result("call_echo"),
        echo_call("{\"n\":2}", "call_echo"),
        echo_result("call_echo"),
        {OpenAiRole::Assistant, "done", {}, {}, {}}},
       "done",
       {}},
      {"reasoning only twice, then the empty stop retry",
       {reasoning_answer(), reasoning_answer(), reasoning_answer(), text_answer("ok", "stop")},
       4,
       {user(std::string(kReasoningOnlyPrompt)),
        user(std::string(kReasoningOnlyPrompt)),
        {OpenAiRole::Assistant, "ok", {}, {}, {}}},
       "ok",
       {}},
      {"always cut off",
       {text_answer("x", "length")},
       4,
       {{OpenAiRole::Assistant, "x", {}, {}, {}},
        user(std::string(kContinuationPrompt)),
        {OpenAiRole::Assistant, "x", {}, {}, {}},
        user(std::string(kContinuationPrompt)),
        {OpenAiRole::Assistant, "x", {}, {}, {}},
        user(std::string(kContinuationPrompt)),
        {OpenAiRole::Assistant, "x", {}, {}, {}}},
       "x",
       {"\n\n\u26A0\uFE0F [Agent] Output truncated (output_tokens limit reached). Requesting continuation "
        "(1/3)...\n",
        "\n\n\u26A0\uFE0F [Agent] Output truncated (output_tokens limit reached). Requesting continuation "
        "(2/3)...\n",
        "\n\n\u26A0\uFE0F [Agent] Output truncated (output_tokens limit reached). Requesting continuation "
        "(3/3)...\n",
        "\n\n\u26A0\uFE0F [Agent] Output truncated repeatedly (3 continuations exhausted). The content "
        "likely exceeds "
        "the single-call token limit. Consider breaking the task into smaller sub-tasks.\n"}},
      {"blank stop retried once", {text_answer("   ", "stop")}, 2, {}, "", {}},
      {"start failure retried after the hint",
       {{429, "openai-compatible stream error 429 Too Many Requests: Slow down, retry in 2s", {}},
        text_answer("fine", "stop")},
       2,
       {{OpenAiRole::Assistant, "fine", {}, {}, {}}},
       "fine",
       {"\n\n\u26A0\uFE0F [Agent] Request failed (rate limited), retrying in 2000ms (1/3)...\n"}},
  };
  for (const auto& c : cases) {
    ScriptedSource scripted{c.answers};
    Agent agent = make_agent("guards", "device-test");
    agent.history.push_back(user("Please look at the notes."));
    agent.tools.push_back(std::make_unique<test::ScriptedTool>(
        "echo", tools::ToolKind::Read, [](std::string_view) { return test::output("ok"); }));
    EventLog log;
    agent.event_callback = log.callback();
    base::runtime::VirtualClock clock;
    auto result = run_agent_loop_on(agent, scripted.source(), {}, clock);
    // A run stopped by a guard is still a successful result; the reason travels as a notice.
    ASSERT_TRUE(result) << c.name << ": " << result.error().chain();
    EXPECT_EQ(scripted.starts, c.requests) << c.name;
    std::vector<OpenAiMessage> after(agent.history.begin() + 1, agent.history.end());
    for (auto& m : after) {
      if (m.role == OpenAiRole::Tool) m.content.clear();  // the results are checked elsewhere
    }
    EXPECT_EQ(after, c.history_after_user) << c.name;
    EXPECT_EQ(result->content, c.content) << c.name;
    std::vector<std::string> notices;
    for (const auto& line : log.lines) {
      // No scripted answer begins with a blank line, which is what sets the loop's own notices
      // apart. 5 is the length of `text:`.
      if (line.starts_with("text:\n\n")) notices.push_back(line.substr(5));
    }
    EXPECT_EQ(notices, c.notices) << c.name;
    EXPECT_EQ(log.lines.back(), "end") << c.name;
    // Recomputed here from the final history and tools, so the loop has to store its estimate
    // after the last message was added.
    EXPECT_EQ(agent.run_end_estimate, estimate_request_tokens(agent, *build_tool_definitions(agent)))
        << c.name;
  }
}

TEST_F(TurnLoop, ReasoningStagesThroughTheLoop) {
  ScriptedSource scripted{
      {{200,
        "",
        {chunk({{"reasoning_content", "Think "}}), chunk({{"reasoning_content", "twice."}}),
         chunk({{"content", "Answer."}}), chunk(json::object(), "stop", usage(10, 4))}}}};
  Agent agent = make_agent("reasoning", "device-test");
  agent.history.push_back(user("q"));
  EventLog log;
  agent.event_callback = log.callback();
  base::runtime::VirtualClock clock;
  auto result = run_agent_loop_on(agent, scripted.source(), {}, clock);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(*result, (TurnResult{"Answer.", {}, false}));
  // The two reasoning fragments are stored joined, beside the answer. They do not reach the
  // content of the result.
  EXPECT_EQ(agent.history, (std::vector<OpenAiMessage>{
                               user("q"), {OpenAiRole::Assistant, "Answer.", "Think twice.", {}, {}}}));
  // Both reasoning fragments share one thinking stage, which closes before the answering stage
  // opens, yet each fragment stays a text event of its own.
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"start:thinking", "text:Think ", "text:twice.", "end:thinking",
                                      "start:answering", "text:Answer.", "end:answering", "end"}));
}

TEST_F(TurnLoop, TokenStatsFollowUsageWithoutRepeats) {
  // Forty fragments of two estimated tokens each, then a closing chunk reporting 50 in and 20 out.
  // Every chunk reaches the loop with a usage object (zeros where the provider sent none), and a
  // report that repeats the last one sends nothing. The other TokenStats: round start, answering
  // start, five throttled (one per 16 estimated tokens), answering end and run end.
  constexpr int kFragments = 40;
  // 40 fragments of 2 tokens make 80, and 80 / 16 gives the five throttled ones; with the four
  // fixed ones that is nine.
  constexpr std::size_t kOtherStats = 9;
  struct Case {
    std::string name;
    std::function<json(int)> fragment_usage;  // the provider's usage on fragment i, null for none
    // Usage reports expected to send a TokenStats event, on top of kOtherStats.
    std::size_t reports_sent;
    std::uint32_t final_output;  // the last report counts all output, the text before it included
  };
  // The cumulative case reports 5, 10, 15 and 20 output tokens for ten fragments each, so four
  // reports differ; the closing chunk's 20 repeats the last and sends nothing. With the final
  // usage on every chunk, only the first report is new.
  const std::vector<Case> cases = {
      // The first chunk's zeros mark the fresh session's figures estimated: that is sent.
      {"usage on the last chunk only", [](int) { return json(nullptr); }, 2, 20},
      {"the final usage on every chunk", [](int) { return usage(50, 20); }, 1, 20},
      {"cumulative usage in between", [](int i) { return usage(50, 5 * (i / 10 + 1)); }, 4, 20},
  };
  for (const auto& c : cases) {
    Answer answer{200, "", {}};
    for (int i = 0; i < kFragments; ++i) {
      json piece = chunk({{"content", "abcdefgh"}});
      // A null here is sent as an explicit `"usage": null`, not left out.
      piece["usage"] = c.fragment_usage(i);
      answer.events.push_back(std::move(piece));
    }
    answer.events.push_back(chunk(json::object(), "stop", usage(50, 20)));
    ScriptedProvider provider({answer});
    Agent agent = agent_for(provider, "token-stats");
    EventLog log;
    agent.event_callback = log.callback();
    base::runtime::VirtualClock clock;
    auto result = run_agent_loop(agent, {}, clock);
    ASSERT_TRUE(result) << c.name << ": " << result.error().chain();

    // Skipping a repeated report must not skip the text in the same chunk, so the 40 text events
    // stay in each case.
    EXPECT_EQ(std::ranges::count_if(log.lines, [](const std::string& l) { return l.starts_with("text:"); }),
              kFragments)
        << c.name;
    // The cases expect 9 + 2, 9 + 1 and 9 + 4 entries.
    EXPECT_EQ(log.stats.size(), kOtherStats + c.reports_sent) << c.name;
    billing::TokenStatsRecord request;
    request.input_tokens = 50;
    request.output_tokens = c.final_output;
    request.response_id = "resp";
    request.server_model = "scripted-model";
    request.server_created = 1700000000;
    billing::TokenStatsRecord session;
    session.input_tokens = 50;
    session.output_tokens = c.final_output;
    ASSERT_FALSE(log.stats.empty()) << c.name;
    EXPECT_EQ(log.stats.back().request, request) << c.name;
    EXPECT_EQ(log.stats.back().session, session) << c.name;
  }
}

TEST_F(TurnLoop, ReportedOutputReplacesTheEstimateOfTheTextItCounts) {
  // A report counts all output so far, the text streamed before it and the text of its own chunk
  // included, however often the server reports.
  struct Case {
    std::string name;
    // Some items carry usage without choices, and the keys are input_tokens and output_tokens
    // where the usage helper writes prompt_tokens and completion_tokens. The loop has to get its
    // figures from either form.
    std::vector<json> events;
    std::uint32_t output;
    std::optional<bool> estimated;  // none: not checked
  };
  // The first case must end at 50 output tokens, not at 51 and not at 50 plus an estimate of the
  // streamed text. Its closing report names no input, so the 1000 from the start has to stay. The
  // second must end at 9, not at 3 + 9.
  const std::vector<Case> cases = {
      // The Messages protocol: a count when the message starts and the whole when it ends.
      {"counted at the start and at the end",
       {{{"usage", {{"input_tokens", 1000}, {"output_tokens", 1}}}},
        chunk({{"reasoning_content", "Let me think about the notes."}}),
        chunk({{"content", "The notes say nothing about the release date."}}),
        {{"usage", {{"output_tokens", 50}}}},
        chunk(json::object(), "stop")},
       50,
       std::nullopt},
      // Gemini: every chunk carries its text and the usage so far.
      {"usage on the chunks of the text",
       {chunk({{"content", "The notes say "}}, nullptr, {{"input_tokens", 1000}, {"output_tokens", 3}}),
        chunk({{"content", "nothing about the release date."}}, "stop",
              {{"input_tokens", 1000}, {"output_tokens", 9}})},
       9,
       false},
  };
  for (const Case& c : cases) {
    ScriptedSource scripted{{{200, "", c.events}}};
    EventLog log;
    Agent agent = scripted_agent("counted-once", log);
    base::runtime::VirtualClock clock;
    auto result = run_agent_loop_on(agent, scripted.source(), {}, clock);
    ASSERT_TRUE(result) << c.name << ": " << result.error().chain();
    ASSERT_FALSE(log.stats.empty()) << c.name;
    const billing::TokenStatsRecord& request = log.stats.back().request;
    EXPECT_EQ(request.input_tokens, 1000u) << c.name;
    EXPECT_EQ(request.output_tokens, c.output) << c.name;
    // No report names thinking tokens, so no estimate for the reasoning text of the first case may
    // remain.
    EXPECT_EQ(request.output_thinking_tokens, 0u) << c.name;
    EXPECT_EQ(agent.session_tokens.output_tokens, c.output) << c.name;
    ASSERT_TRUE(agent.last_usage_record) << c.name;
    EXPECT_EQ(agent.last_usage_record->output_tokens, c.output) << c.name;
    if (c.estimated) {
      EXPECT_EQ(agent.last_usage_record->is_estimated, *c.estimated ? 1 : 0) << c.name;
    }
  }
}

TEST_F(TurnLoop, DeadlineIsTestedBeforeEachRound) {
  ScriptedSource scripted{{tool_answer("tick", "{}")}};
  // Declared before the agent because the tool added below keeps a reference to it.
  base::runtime::VirtualClock clock;
  Agent agent = make_agent("deadline", "device-test");
  agent.history.push_back(user("q"));
  // The first call takes the whole allowance; the second round never starts.
  agent.tools.push_back(
      std::make_unique<test::ScriptedTool>("tick", tools::ToolKind::Read, [&](std::string_view) {
        // Moves time on by the full limit while the round is under way; that round still finishes
        // and stores its result.
        clock.advance(kGlobalDeadline);
        return test::output("ok");
      }));
  EventLog log;
  agent.event_callback = log.callback();
  auto result = run_agent_loop_on(agent, scripted.source(), {}, clock);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(scripted.starts, 1u);
  EXPECT_EQ(result->tool_records.size(), 1u);
  // Question, call and tool result: round 1 is kept whole.
  EXPECT_EQ(agent.history.size(), 3u);
  ASSERT_GE(log.lines.size(), 2u);
  // The notice is the last event but one; the size check above keeps the subtraction from wrapping
  // around.
  EXPECT_EQ(log.lines[log.lines.size() - 2],
            "text:\n\n\u26A0\uFE0F [Agent Guard] Execution timed out (30min limit). Forcibly terminated.");
}

TEST_F(TurnLoop, WithoutACallbackOnlyALineBreakPerResponseIsPrinted) {
  // Two responses, so two line breaks. Neither the answer text nor the continuation notice is
  // printed.
  ScriptedSource scripted{{text_answer("x", "length"), text_answer("done", "stop")}};
  Agent agent = make_agent("quiet", "device-test");
  agent.history.push_back(user("q"));
  base::runtime::VirtualClock clock;
  ::testing::internal::CaptureStdout();
  auto result = run_agent_loop_on(agent, scripted.source(), {}, clock);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(printed, "\n\n");
  EXPECT_EQ(result->content, "done");
}

TEST_F(TurnLoop, AHangingToolDoesNotHoldTheTurn) {
  ScriptedSource scripted{{tool_answer("slow", "{}", "c1"), text_answer("done without it", "stop")}};
  // Shared with the tool's function, so the gate still exists if that call is running after the
  // test has returned.
  auto release = std::make_shared<test::Gate>();
  Agent agent = make_agent("hanging", "device-test");
  agent.history.push_back(user("q"));
  agent.tools.push_back(
      std::make_unique<test::ScriptedTool>("slow", tools::ToolKind::Read, [release](std::string_view) {
        release->wait();
        return test::output("late");
      }));
  base::runtime::VirtualClock clock;
  auto result =
      run_agent_loop_on(agent, scripted.source(), {}, clock,
                        [](std::string_view, tools::ToolKind) -> std::chrono::milliseconds { return 100ms; });
  // Opened before the assertions, since a failed ASSERT returns at once and would leave the tool
  // waiting.
  release->open();
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(result->content, "done without it");
  ASSERT_EQ(result->tool_records.size(), 1u);
  // A timeout is a failed call, not a failed run: the model gets the message below and answers in
  // the next round.
  EXPECT_FALSE(result->tool_records[0].success);
  auto message = tools::parse_tool_result(agent.history.at(2).content);
  ASSERT_TRUE(message);
  // The limit of 100ms handed to the loop appears in the text as seconds with three decimals.
  EXPECT_EQ(message->stderr_text, "Tool 'slow' timed out after 0.100s");
}

TEST_F(TurnLoop, StartFailureThroughTheHandleWaitsTheHint) {
  ScriptedProvider provider(
      std::vector<Answer>{{429, R"({"error":{"message":"Slow down, retry in 2s","type":"rate_limit"}})", {}},
                          text_answer("fine", "stop")});
  Agent agent = agent_for(provider, "start-failure");
  base::runtime::VirtualClock clock;
  auto result = run_agent_loop(agent, {}, clock);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(result->content, "fine");
  EXPECT_EQ(provider.request_count(), 2u);
  // Exactly one wait, with the length named by `retry in 2s` in the error body. The clock only
  // records it, so the test does not take two seconds.
  EXPECT_EQ(clock.sleeps(), std::vector<base::runtime::Duration>{2s});
}

TEST_F(TurnLoop, RoundLimitMakesExactlyOneHundredRequests) {
  std::vector<Answer> answers;
  // The argument changes with each answer, because identical calls would be stopped in round four,
  // long before the limit.
  for (int i = 0; i < 101; ++i) answers.push_back(tool_answer("echo", "{\"n\":" + std::to_string(i) + "}"));
  ScriptedProvider provider(answers);
  Agent agent = agent_for(provider, "round-limit");
  agent.tools.push_back(std::make_unique<test::ScriptedTool>(
      "echo", tools::ToolKind::Read, [](std::string_view) { return test::output("ok"); }));
  EventLog log;
  agent.event_callback = log.callback();
  base::runtime::VirtualClock clock;
  auto result = run_agent_loop(agent, {}, clock);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(provider.request_count(), 100u);
  EXPECT_EQ(result->tool_records.size(), 100u);
  // 1 question + 100 rounds of a call and its result = 201.
  EXPECT_EQ(agent.history.size(), 201u);
  ASSERT_GE(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[log.lines.size() - 2],
            "text:\n\n\u26A0\uFE0F [Agent Guard] Max iteration limit (100 rounds) reached. Forcibly "
            "terminated. If "
            "the task is incomplete, please break it into smaller steps.");
}

TEST_F(TurnLoop, FailuresEndTheRunWithoutEnd) {
  struct Case {
    std::string name;
    Answer answer;
    // Only the start of the error is compared, since details may follow it.
    std::string failure_prefix;
  };
  // The one answer of a case is repeated, so the 503 meets the retries too. The third case starts
  // with status 200 and breaks after `Hel`, so the run fails while reading and not while starting.
  const std::vector<Case> cases = {
      {"rejected request",
       {400, R"({"error":{"message":"bad request: messages","type":"invalid_request_error"}})", {}},
       "LLM request rejected (invalid request error): check message history or request parameters: "},
      {"start keeps failing",
       {503, R"({"error":{"message":"overloaded"}})", {}},
       "Failed to initiate LLM stream after max retries: "},
      {"the provider reports an error inside the stream",
       {200,
        "",
        {chunk({{"content", "Hel"}}), {{"error", {{"message", "Provider disconnected"}, {"code", 502}}}}}},
       "Error reading stream chunk: OpenAI stream error: Provider disconnected"},
  };
  for (const auto& c : cases) {
    ScriptedProvider provider({c.answer});
    Agent agent = agent_for(provider, "failures");
    EventLog log;
    agent.event_callback = log.callback();
    base::runtime::VirtualClock clock;
    auto result = run_agent_loop(agent, {}, clock);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().chain().starts_with(c.failure_prefix))
        << c.name << ": " << result.error().chain();
    // Other lines may have been logged before the failure; only a closing `end` is ruled out.
    EXPECT_TRUE(log.lines.empty() || log.lines.back() != "end") << c.name;
    // Just the question is left: the partial `Hel` is not stored, so the history is the same as
    // before the run.
    EXPECT_EQ(agent.history.size(), 1u) << c.name;
  }
}

TEST_F(TurnLoop, ARequestThatNeverStartedLeavesTheSessionFiguresAsTheyWere) {
  // The session runtime runs the loop again after such a failure (a rate limit, a full context
  // window): the request the server refused must not stay in the session's figures.
  struct Case {
    std::string name;
    std::vector<Answer> answers;  // the failed run's starts, then the retried run's answer
  };
  const Answer refused{
      400, R"({"error":{"message":"context_length_exceeded","type":"invalid_request_error"}})", {}};
  const Answer overloaded{503, R"({"error":{"message":"overloaded"}})", {}};
  // Four refusals use up one start and three retries, so the first run fails and the fifth answer
  // is left for the second run. A change to the number of retries has to change this list too, or
  // the runs would meet the wrong answers.
  const std::vector<Case> cases = {
      {"rejected at once", {refused, text_answer("fine", "stop")}},
      {"every start failed", {overloaded, overloaded, overloaded, overloaded, text_answer("fine", "stop")}},
  };
  billing::TokenStatsRecord before;
  // Figures above zero show that the earlier sums are kept, and not just that the session is set
  // back to nothing.
  before.input_tokens = 5000;
  before.input_cached_tokens = 100;
  before.output_tokens = 300;
  for (const Case& c : cases) {
    ScriptedSource scripted{c.answers};
    EventLog log;
    Agent agent = scripted_agent("never-started", log);
    agent.session_tokens = before;
    base::runtime::VirtualClock clock;
    ASSERT_FALSE(run_agent_loop_on(agent, scripted.source(), {}, clock)) << c.name;
    EXPECT_EQ(agent.session_tokens, before) << c.name;
    ASSERT_FALSE(log.stats.empty()) << c.name;
    // The last event must already show the old sums and, below, no input for the refused request;
    // otherwise a listener would be left with figures the agent no longer holds.
    EXPECT_EQ(log.stats.back().session, before) << c.name;
    EXPECT_EQ(log.stats.back().request.input_tokens, 0u) << c.name;
    EXPECT_FALSE(agent.last_usage_record) << c.name;

    // The same agent runs again on the same source, whose counter has moved on to the `fine`
    // answer.
    auto retried = run_agent_loop_on(agent, scripted.source(), {}, clock);
    ASSERT_TRUE(retried) << c.name << ": " << retried.error().chain();
    billing::TokenStatsRecord after = before;
    // Only the answered request adds to the sums: 5000 + 50 in and 300 + 5 out, with the 100
    // cached tokens unchanged.
    after.input_tokens += 50;
    after.output_tokens += 5;
    EXPECT_EQ(agent.session_tokens, after) << c.name;
    EXPECT_EQ(log.stats.back().session, after) << c.name;
  }
}

}  // namespace
}  // namespace libdrov::llm::agents
