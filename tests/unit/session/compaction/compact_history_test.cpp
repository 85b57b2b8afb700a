/*
 * Runs compact_history against a loopback HTTP server that plays the model, then checks both the
 * returned outcome and the request the server recorded. The helpers build the parts of a run:
 * settings, a provider entry, a scripted answer and a history with a large old tool result. A run
 * splits the history into an older part, sent as numbered events, and a tail that stays word for
 * word. The new history is then the system message, a session memory message with the summary, and
 * that tail. Several tests compare whole outcomes, so token counts and the changed flag are
 * covered too.
 */
#include "session/compaction/compact_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "config/app_config.h"
#include "session/compaction/budget.h"
#include "session/compaction/summariser.h"
#include "support/chat_fixtures.h"
#include "support/loopback_server.h"

namespace libdrov::session::compaction {
namespace {

using config::RuntimeProviderConfigPartial;
using llm::models::OpenAiRole;
using llm::models::OpenAiToolCall;
using test::Connection;
using test::LoopbackServer;
using test::RecordedRequest;

// Clears the proxy variables once before the first test, so that proxy settings of the machine
// cannot divert requests meant for the loopback server.
class CompactHistory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::clear_proxy_environment(); }
};

// Uses EXPECT because the fatal ASSERT macros work only in functions that return void. On a failed
// load the test is marked as failed and goes on with default settings instead of reading an absent
// value.
SessionCompactionConfig compiled_in() {
  auto config = config::embedded_app_config();
  EXPECT_TRUE(config) << config.error().chain();
  return config ? config->session_compaction : SessionCompactionConfig{};
}

// The catalogue id stays "gpt-4o" whatever model_name is passed, which lets a test build an entry
// that matches the session's model by id but not by name.
RuntimeProviderConfigPartial openai_entry(const std::string& base_url,
                                          const std::string& model_name = "gpt-4o",
                                          const std::string& key = "sk-session") {
  RuntimeProviderConfigPartial e;
  e.provider_id = "openai";
  e.provider_protocol = "OpenAI";
  e.model_name = model_name;
  e.model_id = "gpt-4o";
  e.base_url = base_url;
  e.api_key = key;
  return e;
}

// Going through dump() escapes the quotes and line breaks in content, so summary JSON can be
// passed in as plain text.
std::string answer_body(const std::string& content) {
  return nlohmann::json{{"id", "r"},
                        {"object", "chat.completion"},
                        {"model", "gpt-4o"},
                        {"choices",
                         {{{"index", 0},
                           {"message", {{"role", "assistant"}, {"content", content}}},
                           {"finish_reason", "stop"}}}},
                        {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 20}}}}
      .dump();
}

// Status and body are captured by value because the script runs after this function has returned.
// It gives the same answer to each request, so a test that cares about repeated calls has to count
// the recorded requests.
test::Script answer_with(int status, std::string body) {
  return test::each_request([status, body](const RecordedRequest&, Connection& connection) {
    connection.respond(status, {{"Content-Type", "application/json"}}, body);
  });
}

// The reply text and the value it must parse to belong together: change one and the other has to
// follow.
const std::string kSummaryReply = "<summary>{\"goals\":[\"fix the bug\"],\"next_steps\":[]}</summary>";
// The explicit array() is needed, since empty braces would not produce an empty JSON array.
const nlohmann::json kSummary = {{"goals", {"fix the bug"}}, {"next_steps", nlohmann::json::array()}};

// A session whose older part (one large tool result) dwarfs its recent turn.
std::vector<OpenAiMessage> session_history() {
  // The large output weighs in the token estimate but never reaches the model: the event line for
  // this result shows only its digest, "Read 1 line".
  const std::string big_output(60000, 'o');
  // Each message lists role, content, reasoning, tool calls and the id of the call it answers.
  // Tests refer to these messages by index: 0 is the system message, 1 to 3 the older part, 4 and
  // 5 the recent turn.
  return {
      {OpenAiRole::System, "You are Drovane.", {}, {}, {}},
      {OpenAiRole::User, "  Show README  ", {}, {}, {}},
      {OpenAiRole::Assistant,
       "Let me look.",
       "reading first",
       std::vector<OpenAiToolCall>{{"call_1", "core_view", {{"file_path", "README.md"}}}},
       {}},
      {OpenAiRole::Tool,
       base::json::write(test::tool_result("core_view", "README.md", "Read 1 line", big_output)),
       {},
       {},
       "call_1"},
      {OpenAiRole::User, "Now fix the bug", {}, {}, {}},
      {OpenAiRole::Assistant, "Done.", {}, {}, {}},
  };
}

// Keeps the last two messages: the walk stops at the large tool result once a user turn is kept.
SessionCompactionConfig two_message_tail() {
  SessionCompactionConfig settings = compiled_in();
  // The two short closing messages fit into 100 tokens, while the 60000-character tool result
  // before them does not.
  settings.sess_compress_keep_last_tokens = 100;
  settings.sess_compress_recent_min_turns = 1;
  return settings;
}

// The outcome expected whenever no summary is used: the same messages, an empty object as summary,
// equal counts before and after, and changed false. Comparing against all of it shows that a
// failed run leaves no partial result behind.
CompactionOutcome unchanged(const std::vector<OpenAiMessage>& history,
                            const SessionCompactionConfig& settings) {
  const std::uint32_t before = CompactionEstimator(settings).messages(history);
  return {history, nlohmann::json::object(), before, before, false};
}

TEST_F(CompactHistory, SummarisesTheOlderPartAndKeepsTheTail) {
  // Text around the summary tags must be ignored, so the reply has a greeting before them and a
  // line break after.
  LoopbackServer server(answer_with(200, answer_body("Sure:\n" + kSummaryReply + "\n")));
  const auto history = session_history();
  const auto settings = two_message_tail();
  const CompactionOutcome outcome = compact_history(history, {openai_entry(server.url("/v1"))}, std::nullopt,
                                                    "openai", "gpt-4o", settings, true);

  // Messages 1 to 3 are replaced by one memory message, placed between the system message and the
  // two kept ones.
  std::vector<OpenAiMessage> expected_messages = {history[0], wrap_session_memory(kSummary), history[4],
                                                  history[5]};
  const CompactionEstimator estimator(settings);
  // Both token counts are estimates over the message lists. The usage numbers in the reply, 100
  // and 20, play no part in them.
  EXPECT_EQ(outcome, (CompactionOutcome{expected_messages, kSummary, estimator.messages(history),
                                        estimator.messages(expected_messages), true}));

  const auto requests = server.requests();
  // Stops here if the count is wrong, since the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-session");
  const auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["model"], "gpt-4o");
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["temperature"], 0.0);
  EXPECT_EQ(body["top_p"], 1.0);
  EXPECT_EQ(body["max_tokens"], 8192);
  // The session's tool calls appear in the events only as text; the summariser itself is offered
  // no tools.
  EXPECT_FALSE(body.contains("tools"));
  // The system message is no event, so numbering starts at the user's question, which is also
  // trimmed. Messages 4 and 5 are kept in the history and so do not appear here. Without
  // instructions or an earlier summary the events block stands alone.
  EXPECT_EQ(body["messages"],
            (nlohmann::json{
                {{"role", "system"}, {"content", summariser_system_prompt(settings)}},
                {{"role", "user"},
                 {"content",
                  "<events>\n1. USER: Show README\n2. ASSISTANT: Let me look.\n   THINKING: reading first\n"
                  "   TOOL_CALL: core_view {\"file_path\":\"README.md\"}\n"
                  "3. TOOL_RESULT: core_view README.md ok - Read 1 line\n</events>"}}}));
}

TEST_F(CompactHistory, FailedSummaryLeavesTheHistoryUnchanged) {
  // answer_body takes a string and cannot express a null content, so the null is put into a parsed
  // answer.
  nlohmann::json null_content = nlohmann::json::parse(answer_body(""));
  null_content["choices"][0]["message"]["content"] = nullptr;
  struct Case {
    std::string name;
    test::Script script;
  };
  // The cases cover three stages of failure: the transport, the shape of the answer, and the
  // summary taken from it. All must end in the same unchanged outcome.
  const std::vector<Case> cases = {
      {"error status", answer_with(500, R"({"error":{"message":"overloaded"}})")},
      {"answer that is not JSON", answer_with(200, "<html>")},
      {"connection cut before the answer",
       test::each_request([](const RecordedRequest&, Connection& connection) { connection.cut(); })},
      {"answer cut in the middle", test::each_request([](const RecordedRequest&, Connection& connection) {
         // The header promises 500 bytes but only 12 follow before the cut, so the client has a
         // good status line and an incomplete body.
         connection.write(test::status_line(200) + "Content-Length: 500\r\n\r\n{\"choices\":[");
         connection.cut();
       })},
      // An answer that holds no summary would replace the older conversation with nothing.
      {"answer without text", answer_with(200, answer_body(""))},
      {"answer of blanks", answer_with(200, answer_body(" \n\t "))},
      {"answer with empty summary tags", answer_with(200, answer_body("<summary>\n</summary>"))},
      {"answer whose content is null", answer_with(200, null_content.dump())},
      // Summary tags around JSON that holds nothing are no summary either.
      {"summary of an empty object", answer_with(200, answer_body("<summary>{}</summary>"))},
      {"summary of an empty list", answer_with(200, answer_body("<summary> [] </summary>"))},
      {"summary of null", answer_with(200, answer_body("<summary>null</summary>"))},
      {"summary of a blank string", answer_with(200, answer_body("<summary>\" \"</summary>"))},
  };
  const auto history = session_history();
  const auto settings = two_message_tail();
  for (const auto& c : cases) {
    // A new server for each case keeps the request count below from adding up across cases.
    LoopbackServer server(c.script);
    const CompactionOutcome outcome = compact_history(history, {openai_entry(server.url("/v1"))}, "instr",
                                                      "openai", "gpt-4o", settings, true);
    EXPECT_EQ(outcome, unchanged(history, settings)) << c.name;
    // One request means that the failure came after the model was asked and that the call was not
    // tried again.
    EXPECT_EQ(server.requests().size(), 1u) << c.name;
  }

  std::string dead_url;
  {
    // This server exists only to obtain a port. Once the block ends it is gone, and the saved URL
    // points at a port that refuses connections.
    LoopbackServer gone(answer_with(200, answer_body(kSummaryReply)));
    dead_url = gone.url("/v1");
  }
  EXPECT_EQ(
      compact_history(history, {openai_entry(dead_url)}, std::nullopt, "openai", "gpt-4o", settings, true),
      unchanged(history, settings))
      << "refused connection";
  // The remaining cases fail before any usable answer can arrive, so they compare only the outcome
  // and count no requests.
  EXPECT_EQ(compact_history(history, {}, std::nullopt, "openai", "gpt-4o", settings, true),
            unchanged(history, settings))
      << "no provider entry: no address to send to";
  RuntimeProviderConfigPartial messages_entry = openai_entry("http://127.0.0.1:1");
  messages_entry.provider_protocol = "Anthropic";
  EXPECT_EQ(compact_history(history, {messages_entry}, std::nullopt, "openai", "gpt-4o", settings, true),
            unchanged(history, settings))
      << "a protocol whose whole-answer call is not built yet";
  std::stop_source stop;
  // The stop is requested before the call starts, so the token is already set when compact_history
  // first sees it.
  stop.request_stop();
  // The server would give a good summary, so an unchanged history here can only come from the stop
  // request.
  LoopbackServer server(answer_with(200, answer_body(kSummaryReply)));
  EXPECT_EQ(compact_history(history, {openai_entry(server.url("/v1"))}, std::nullopt, "openai", "gpt-4o",
                            settings, true, stop.get_token()),
            unchanged(history, settings))
      << "cancelled";
}

TEST_F(CompactHistory, CallsTheModelOnlyWhenEnabledAndDueOrForced) {
  const auto history = session_history();
  // The thresholds below are set around this estimate, which puts the history exactly on the
  // trigger or one token over it.
  const std::uint32_t before = CompactionEstimator(compiled_in()).messages(history);
  SessionCompactionConfig disabled = compiled_in();
  disabled.sess_compress_enabled = false;
  // Starts from the short tail so that the older part is summarised once the trigger fires.
  SessionCompactionConfig at_trigger = two_message_tail();
  at_trigger.sess_compress_trigger_mode = "auto";
  at_trigger.sess_compress_auto_threshold_tokens = before;
  SessionCompactionConfig over_trigger = at_trigger;
  // The trigger is strict: with an estimate of N tokens, a threshold of N makes no call and a
  // threshold of N - 1 makes one.
  over_trigger.sess_compress_auto_threshold_tokens = before - 1;
  struct Case {
    std::string name;
    SessionCompactionConfig settings;
    bool force;
    std::size_t calls;
  };
  // The enabled switch is stronger than force, and force is stronger than the threshold. The first
  // and last rows pin down these two rules.
  const std::vector<Case> cases = {
      {"disabled wins over force", disabled, true, 0},
      {"not forced, under the compiled-in trigger", compiled_in(), false, 0},
      {"not forced, equal to the trigger", at_trigger, false, 0},
      {"not forced, over the trigger", over_trigger, false, 1},
      {"forced under the trigger", at_trigger, true, 1},
  };
  for (const auto& c : cases) {
    LoopbackServer server(answer_with(200, answer_body(kSummaryReply)));
    const CompactionOutcome outcome = compact_history(history, {openai_entry(server.url("/v1"))},
                                                      std::nullopt, "openai", "gpt-4o", c.settings, c.force);
    EXPECT_EQ(server.requests().size(), c.calls) << c.name;
    // Without a call the whole outcome must equal the input. With a call it is enough that the
    // summary arrived and the history changed.
    if (c.calls == 0) {
      EXPECT_EQ(outcome, unchanged(history, c.settings)) << c.name;
    } else {
      EXPECT_EQ(outcome.summary, kSummary) << c.name;
      EXPECT_TRUE(outcome.changed) << c.name;
    }
  }
}

TEST_F(CompactHistory, EarlierSessionMemoryBecomesThePreviousSummary) {
  // This reply has no summary tags, which is not a failure: its text becomes the summary under the
  // key "raw".
  LoopbackServer server(answer_with(200, answer_body("no tags at all, token=abc")));
  std::vector<OpenAiMessage> history = session_history();
  // After the three inserts, indexes 1 to 3 hold the old, the newer and the broken memory, and the
  // session's own messages move up by three. The kept tail is therefore 7 and 8 instead of 4 and
  // 5.
  history.insert(history.begin() + 1, wrap_session_memory({{"goals", {"old"}}}));
  history.insert(history.begin() + 2, wrap_session_memory({{"goals", {"newer"}}}));
  // The newest memory cannot be parsed, so the search must go back past it to the last one that
  // can, the one with "newer".
  history.insert(history.begin() + 3,
                 {OpenAiRole::System, "<session_memory><summary>{broken</summary>", {}, {}, {}});
  const CompactionOutcome outcome =
      compact_history(history, {openai_entry(server.url("/v1"))}, "  keep it short ", "openai", "gpt-4o",
                      two_message_tail(), true);

  // Redaction also takes in words before the secret: "at all, token=abc" is replaced as one piece.
  const nlohmann::json raw = {{"raw", "no tags REDACTED"}};
  EXPECT_EQ(outcome.summary, raw);
  // None of the three earlier memory messages survives. The new one takes their place, so memories
  // do not pile up over repeated compactions.
  EXPECT_EQ(outcome.messages,
            (std::vector<OpenAiMessage>{history[0], wrap_session_memory(raw), history[7], history[8]}));
  const auto body = nlohmann::json::parse(server.requests().at(0).body);
  const std::string text = body["messages"][1]["content"].get<std::string>();
  // The order is previous summary, instructions, events. The instructions are trimmed, "old" is
  // left out because only one earlier memory is passed on, and memory messages get no event
  // number, so "Show README" is still number 1.
  EXPECT_TRUE(
      text.starts_with("<previous_summary_json>\n{\"goals\":[\"newer\"]}\n</previous_summary_json>\n\n"
                       "<instructions>\nkeep it short\n</instructions>\n\n<events>\n1. USER: Show README\n"))
      << text;
}

TEST_F(CompactHistory, ToolDigestLimitComesFromTheSettings) {
  LoopbackServer server(answer_with(200, answer_body(kSummaryReply)));
  SessionCompactionConfig settings = two_message_tail();
  // Twelve bytes hold "core_view RE": nine for the name, one space and two letters. The ellipsis
  // comes on top of the limit.
  settings.sess_compress_tool_digest_max_chars = 12;
  (void)compact_history(session_history(), {openai_entry(server.url("/v1"))}, std::nullopt, "openai",
                        "gpt-4o", settings, true);
  const auto body = nlohmann::json::parse(server.requests().at(0).body);
  EXPECT_TRUE(body["messages"][1]["content"].get<std::string>().ends_with(
      "3. TOOL_RESULT: core_view RE\u2026\n</events>"));
}

// With no conversation the model is still asked, with an empty events block. The outcome lists the
// new memory message although changed is false, so the flag, not a difference in the messages,
// tells whether the history was compacted.
TEST_F(CompactHistory, OnlySystemMessagesStillCallTheModel) {
  LoopbackServer server(answer_with(200, answer_body(kSummaryReply)));
  const std::vector<OpenAiMessage> history = {{OpenAiRole::System, "You are Drovane.", {}, {}, {}}};
  const CompactionOutcome outcome = compact_history(history, {openai_entry(server.url("/v1"))}, std::nullopt,
                                                    "openai", "gpt-4o", compiled_in(), true);
  EXPECT_EQ(outcome.messages, (std::vector<OpenAiMessage>{history[0], wrap_session_memory(kSummary)}));
  EXPECT_FALSE(outcome.changed);
  const auto body = nlohmann::json::parse(server.requests().at(0).body);
  EXPECT_EQ(body["messages"][1]["content"], "<events>\n\n</events>");
}

// Choosing an entry by its catalogue id would send the conversation to another endpoint under
// another key. The wrong entry comes first, so a search that stops at the first id match is
// caught.
TEST_F(CompactHistory, HistoryGoesOnlyToTheSessionsOwnEntry) {
  LoopbackServer wrong(answer_with(200, answer_body(kSummaryReply)));
  LoopbackServer right(answer_with(200, answer_body(kSummaryReply)));
  // The first entry has the session's model as its catalogue id; the second is the session's own.
  const std::vector<RuntimeProviderConfigPartial> entries = {
      openai_entry(wrong.url("/v1"), "team-gpt-4o", "sk-other"),
      openai_entry(right.url("/v1"), "gpt-4o", "sk-own")};
  const CompactionOutcome outcome =
      compact_history(session_history(), entries, std::nullopt, "openai", "gpt-4o", two_message_tail(), true);
  EXPECT_TRUE(outcome.changed);
  EXPECT_EQ(wrong.requests().size(), 0u);
  ASSERT_EQ(right.requests().size(), 1u);
  // The key proves that the address and the credentials were taken from the same entry.
  EXPECT_EQ(right.requests()[0].header("Authorization"), "Bearer sk-own");
}

// The newest message is kept even when it alone exceeds the limit. The limit is then used up, so
// the former last turn, messages 4 and 5, goes into the summary.
TEST_F(CompactHistory, NewestMessageLargerThanTheKeepLimitIsKeptAlone) {
  LoopbackServer server(answer_with(200, answer_body(kSummaryReply)));
  std::vector<OpenAiMessage> history = session_history();
  history.push_back({OpenAiRole::User, std::string(90000, 'n'), {}, {}, {}});  // over 20000 tokens alone
  const CompactionOutcome outcome = compact_history(history, {openai_entry(server.url("/v1"))}, std::nullopt,
                                                    "openai", "gpt-4o", compiled_in(), true);
  EXPECT_EQ(outcome.messages,
            (std::vector<OpenAiMessage>{history[0], wrap_session_memory(kSummary), history.back()}));
}

// Every conversation message ends up either in the new history or in the summarised events: a
// small target moves older tail messages into the summary instead of dropping them.
TEST_F(CompactHistory, TargetNeverDropsMessagesTheSummaryDoesNotCover) {
  // Ten numbered messages of similar size let the checks below tell from the text exactly which
  // ones were kept and which were summarised.
  std::vector<OpenAiMessage> history = {{OpenAiRole::System, "You are Drovane.", {}, {}, {}}};
  for (int i = 0; i < 10; ++i) {
    history.push_back({i % 2 == 0 ? OpenAiRole::User : OpenAiRole::Assistant,
                       "message-" + std::to_string(i) + " " + std::string(1600, 'x'),
                       {},
                       {},
                       {}});
  }
  SessionCompactionConfig settings = compiled_in();
  settings.sess_compress_keep_last_tokens = 100000;  // the tail walk alone would keep everything
  // With the ratio at zero, the fixed number of tokens below is the target that applies.
  settings.sess_compress_target_history_utilization_ratio = 0.0f;
  settings.sess_compress_target_tokens = 3000;
  settings.sess_compress_min_token_reduction_required = 1;
  struct Case {
    std::string name;
    std::string reply;
    bool within_target;
  };
  // The second reply has no tags and becomes a raw summary of 20000 characters. The cut was
  // planned for a summary of the requested size, so the result overshoots the target, and the tail
  // is not shortened to make up for it.
  const std::vector<Case> cases = {
      {"summary of the requested size", kSummaryReply, true},
      {"summary far over its size: the tail is still kept", std::string(20000, 'p'), false},
  };
  for (const auto& c : cases) {
    LoopbackServer server(answer_with(200, answer_body(c.reply)));
    const CompactionOutcome outcome = compact_history(history, {openai_entry(server.url("/v1"))},
                                                      std::nullopt, "openai", "gpt-4o", settings, true);
    const std::string events =
        nlohmann::json::parse(server.requests().at(0).body)["messages"][1]["content"].get<std::string>();
    ASSERT_GE(outcome.messages.size(), 2u) << c.name;
    // The first two messages are the system message and the new memory; the rest is the tail.
    const std::size_t kept = outcome.messages.size() - 2;
    // Strictly between 0 and 10, so that the target did move messages into the summary and also
    // left some in place.
    EXPECT_GT(kept, 0u) << c.name;
    EXPECT_LT(kept, 10u) << c.name;
    // The tail must be the last messages in their old order, without gaps.
    EXPECT_TRUE(std::equal(outcome.messages.begin() + 2, outcome.messages.end(), history.end() - kept))
        << c.name;
    // With 3 messages kept, for example, messages 0 to 6 must appear as events 1 to 7. Numbers run
    // one ahead of the index, and even indexes are user messages.
    for (std::size_t i = 0; i < 10 - kept; ++i) {
      const std::string marker = "message-" + std::to_string(i) + " ";
      EXPECT_NE(events.find(std::to_string(i + 1) + (i % 2 == 0 ? ". USER: " : ". ASSISTANT: ") + marker),
                std::string::npos)
          << c.name << ": " << marker;
    }
    // The first kept message must not be summarised as well, so the two parts meet without
    // overlap.
    EXPECT_EQ(events.find("message-" + std::to_string(10 - kept) + " "), std::string::npos) << c.name;
    EXPECT_EQ(outcome.after_tokens <= 3000, c.within_target) << c.name << ": " << outcome.after_tokens;
  }
}

// A tool result is never separated from the call it answers: when the kept tail would begin with
// results whose call is summarised, or the target would cut between a call and its results, the
// new history holds each kept result right after its call, and results that leave the history
// leave it with their call, into the summarised events.
TEST_F(CompactHistory, KeepsEachToolResultWithItsCall) {
  // Here the call is the large message and its results are small, so a limit based on size alone
  // would cut exactly between them.
  const std::string big_args(4000, 'a');
  const std::vector<OpenAiMessage> history = {
      {OpenAiRole::System, "You are Drovane.", {}, {}, {}},
      {OpenAiRole::User, std::string(4000, 'u'), {}, {}, {}},
      {OpenAiRole::Assistant,
       "Reading both.",
       {},
       std::vector<OpenAiToolCall>{{"call_1", "core_view", {{"file_path", big_args}}},
                                   {"call_2", "core_view", {{"file_path", "b.md"}}}},
       {}},
      {OpenAiRole::Tool,
       base::json::write(test::tool_result("core_view", "a.md", "Read 1 line", "A")),
       {},
       {},
       "call_1"},
      {OpenAiRole::Tool,
       base::json::write(test::tool_result("core_view", "b.md", "Read 1 line", "B")),
       {},
       {},
       "call_2"},
      {OpenAiRole::User, "Now fix the bug", {}, {}, {}},
      {OpenAiRole::Assistant, "Done.", {}, {}, {}},
  };
  const CompactionEstimator estimator(compiled_in());
  std::uint32_t results_and_turn = 0;
  // Index 3 onwards covers both results and the last turn, everything after the large call.
  for (std::size_t i = 3; i < history.size(); ++i) results_and_turn += estimator.message(history[i]);
  // What the new history holds besides its tail when the summary takes its requested size.
  const std::uint32_t fixed = estimator.message(history[0]) +
                              estimator.message(wrap_session_memory(nlohmann::json::object())) +
                              compiled_in().sess_compress_summary_max_tokens;
  struct Case {
    std::string name;
    std::uint32_t keep_last_tokens;
    std::uint32_t target_tokens;
  };
  // Both limits leave 5 spare tokens: enough for the two results and the last turn, far too few
  // for the call with its 4000-character argument. In the first row the target is 0, so only the
  // walk cuts.
  const std::vector<Case> cases = {
      // The walk keeps both results and the last turn, and stops at the large call.
      {"the kept tail", results_and_turn + 5, 0},
      // Everything is kept by the walk; the target then cuts just after the call.
      {"the target", 100000, fixed + results_and_turn + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionCompactionConfig settings = compiled_in();
    settings.sess_compress_keep_last_tokens = c.keep_last_tokens;
    settings.sess_compress_recent_min_turns = 1;
    settings.sess_compress_target_history_utilization_ratio = 0.0f;
    settings.sess_compress_target_tokens = c.target_tokens;
    settings.sess_compress_min_token_reduction_required = 1;
    LoopbackServer server(answer_with(200, answer_body(kSummaryReply)));
    const CompactionOutcome outcome = compact_history(history, {openai_entry(server.url("/v1"))},
                                                      std::nullopt, "openai", "gpt-4o", settings, true);
    const std::string events =
        nlohmann::json::parse(server.requests().at(0).body)["messages"][1]["content"].get<std::string>();
    const auto& kept = outcome.messages;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (kept[i].role != OpenAiRole::Tool) continue;
      // Results of one call message stand in a row, so the search steps back over them to the
      // message in front. With the call at index 2 and results at 3 and 4, result 4 steps back to
      // 3 and finds the call at 2.
      std::size_t call = i;
      while (call > 0 && kept[call - 1].role == OpenAiRole::Tool) --call;
      // Must stop the test when it fails, because the next line reads the element before call.
      ASSERT_GT(call, 0u) << "result " << *kept[i].tool_call_id << " begins the kept messages";
      const OpenAiMessage& asking = kept[call - 1];
      ASSERT_EQ(asking.role, OpenAiRole::Assistant) << *kept[i].tool_call_id;
      ASSERT_TRUE(asking.tool_calls.has_value());
      EXPECT_TRUE(std::any_of(asking.tool_calls->begin(), asking.tool_calls->end(),
                              [&](const OpenAiToolCall& t) { return t.id == kept[i].tool_call_id; }));
    }
    // Each result is either kept or summarised, never lost.
    for (const std::string& key : std::vector<std::string>{"a.md", "b.md"}) {
      // This looks for the path as a complete quoted JSON string, as it stands in the stored
      // result.
      const bool in_history = std::any_of(kept.begin(), kept.end(), [&](const OpenAiMessage& m) {
        return m.role == OpenAiRole::Tool && m.content.find("\"" + key + "\"") != std::string::npos;
      });
      const bool summarised = events.find("TOOL_RESULT: core_view " + key + " ok") != std::string::npos;
      // Exactly one of the two must hold. Both would repeat the result and neither would lose it.
      // This also covers the case where the loop above found no kept results to check.
      EXPECT_TRUE(in_history != summarised)
          << key << " in history " << in_history << ", summarised " << summarised << "\n"
          << events;
    }
    EXPECT_EQ(kept.back(), history.back());
  }
}

}  // namespace
}  // namespace libdrov::session::compaction
