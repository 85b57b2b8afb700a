#include "session/gateway.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/text/display_width.h"
#include "llm/tools/builtin/builtin_tools.h"
#include "llm/tools/call_stop.h"
#include "session/events.h"
#include "session/live_session.h"
#include "support/log_child.h"
#include "support/loopback_server.h"
#include "unit/session/session_test_support.h"

namespace libdrov::session {
namespace {

using llm::agents::ToolReply;
using llm::tools::ToolKind;
using llm::tools::ToolOperation;
using llm::tools::ToolResult;
using testing::LiveSession;
using testing::ScriptedTool;

ToolResult ok_result() {
  ToolResult r;
  r.success = true;
  r.executed = true;
  r.stdout_text = "done";
  return r;
}
const ToolResult kOk = ok_result();

// How the test answers a confirmation request: Expect none, a decision text, closing the
// channel, or cancelling the call.
struct Reply {
  enum Kind { None, Text, Close, Cancel } kind = None;
  std::string text;
};
Reply no_ask() { return {}; }
Reply answer(std::string text) { return {Reply::Text, std::move(text)}; }

struct CallRun {
  base::Result<ToolReply> result;
  std::optional<CoreConfirmRequest> asked;
};

CallRun run_call(LiveSession& session, const PendingSlot& slot, const llm::tools::Tool& tool,
                 std::string_view name, std::string_view args, const Reply& reply,
                 std::chrono::seconds limit = std::chrono::seconds(30), GatewayOptions options = {}) {
  auto executor = make_tool_executor(session.id(), slot, std::move(options));
  std::stop_source stop;
  CallRun run;
  std::atomic<bool> done{false};
  const std::size_t asked_before = [&] {
    std::size_t n = 0;
    for (const auto& e : session.sink().events()) n += e.event_type == CoreEventType::ConfirmationRequested;
    return n;
  }();
  std::thread caller([&] {
    run.result = (*executor)(llm::agents::ToolCallRequest{tool, name, args, limit, stop.get_token()});
    done = true;
    session.sink().wake();
  });
  std::optional<CoreEvent> ask;
  session.sink().wait_until([&](const std::vector<CoreEvent>& events) {
    std::size_t n = 0;
    for (const auto& e : events) {
      if (e.event_type == CoreEventType::ConfirmationRequested && ++n > asked_before) ask = e;
    }
    return ask.has_value() || done.load();
  });
  if (ask) {
    run.asked = ask->confirm;
    switch (reply.kind) {
      case Reply::None:
      case Reply::Cancel: stop.request_stop(); break;
      case Reply::Text:
        EXPECT_TRUE(deliver_confirmation(*slot, session.id(), ask->confirm->request_id, reply.text));
        break;
      case Reply::Close: drop_pending_confirmation(*slot); break;
    }
  }
  caller.join();
  return run;
}

// The arguments of a shell call of `line`.
std::string shell_args(const std::string& line) { return nlohmann::json{{"command", line}}.dump(); }

// The session's own answer in place of the tool's, as JSON.
nlohmann::json parsed(const ToolReply& reply) {
  const auto* text = std::get_if<std::string>(&reply);
  EXPECT_NE(text, nullptr) << "the tool's result, not the session's answer";
  return text != nullptr ? nlohmann::json::parse(*text) : nlohmann::json();
}

TEST(GatewayTest, PlanModeRefusesEditingKindsOnly) {
  struct Case {
    std::string name;
    ToolKind kind;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"core_edit", ToolKind::Edit, true},  {"del", ToolKind::Delete, true},
      {"mover", ToolKind::Move, true},      {"core_bash", ToolKind::Execute, false},
      {"core_view", ToolKind::Read, false}, {"core_fetch", ToolKind::Fetch, false},
      {"mcp_tool", ToolKind::Mcp, false},   {"other", ToolKind::Other, false}};
  for (const auto& c : cases) {
    LiveSession session("plan-" + c.name, AgentMode::Plan, ApprovalMode::Agent);
    auto slot = std::make_shared<PendingConfirmationSlot>();
    ScriptedTool tool(c.name, c.kind, ToolOperation::Explored, kOk);
    const std::string args = R"({"path":"a.txt"})";
    CallRun run = run_call(session, slot, tool, c.name, args, no_ask());
    ASSERT_TRUE(run.result) << c.name;
    if (c.refused) {
      const nlohmann::json want = {
          {"command", "tool call " + c.name + " " + args},
          {"stdout", ""},
          {"stderr", "Currently in PLAN mode, " + c.name +
                         " operation is not allowed. Please continue analysis and planning; file creation, "
                         "editing, deletion, and movement are only permitted in BUILD mode."},
          {"requires_confirmation", false},
          {"executed", true}};
      EXPECT_EQ(parsed(*run.result), want) << c.name;
      EXPECT_TRUE(session.sink().events().empty()) << c.name;
      EXPECT_TRUE(tool.calls().empty()) << c.name;
    } else {
      EXPECT_EQ(*run.result, ToolReply(kOk)) << c.name;
      EXPECT_EQ(testing::types_of(session.sink().events()),
                (std::vector{CoreEventType::ToolStart, CoreEventType::ToolOutput, CoreEventType::ToolEnd}))
          << c.name;
    }
  }
}

TEST(GatewayTest, WhoAsksByApprovalModeKindAndCommand) {
  struct Case {
    std::string label;
    ApprovalMode mode;
    std::string tool;
    ToolKind kind;
    ToolOperation operation;
    std::string args;
    bool asks;
  };
  const std::vector<Case> cases = {
      {"read-only view", ApprovalMode::ReadOnly, "core_view", ToolKind::Read, ToolOperation::Explored,
       R"({"path":"a"})", false},
      {"read-only write", ApprovalMode::ReadOnly, "core_write", ToolKind::Edit, ToolOperation::Edited,
       R"({"path":"a"})", true},
      {"read-only fetch", ApprovalMode::ReadOnly, "core_fetch", ToolKind::Fetch, ToolOperation::Explored,
       R"({"url":"x"})", true},
      {"read-only grep", ApprovalMode::ReadOnly, "core_grep", ToolKind::Search, ToolOperation::Explored, "{}",
       false},
      {"read-only todo", ApprovalMode::ReadOnly, "core_todo_write", ToolKind::Todo, ToolOperation::Todo, "{}",
       false},
      {"read-only browser navigate", ApprovalMode::ReadOnly, "core_browser", ToolKind::Browser,
       ToolOperation::Explored, R"({"action":"navigate","url":"https://a.example"})", false},
      {"read-only browser click", ApprovalMode::ReadOnly, "core_browser", ToolKind::Browser,
       ToolOperation::Explored, R"({"action":"click"})", true},
      {"agent write", ApprovalMode::Agent, "core_write", ToolKind::Edit, ToolOperation::Edited,
       R"({"path":"a"})", false},
      {"agent rm", ApprovalMode::Agent, "core_bash", ToolKind::Execute, ToolOperation::Bash,
       R"({"command":"rm -rf build"})", true},
      {"agent ls", ApprovalMode::Agent, "core_bash", ToolKind::Execute, ToolOperation::Bash,
       R"({"command":"ls -la"})", false},
      {"agent compound", ApprovalMode::Agent, "core_bash", ToolKind::Execute, ToolOperation::Bash,
       R"({"command":"echo x && rm y"})", true},
      {"agent sh -c", ApprovalMode::Agent, "core_bash", ToolKind::Execute, ToolOperation::Bash,
       R"({"command":"sh -c 'ls'"})", true},
      {"agent expansion as the command word", ApprovalMode::Agent, "core_bash", ToolKind::Execute,
       ToolOperation::Bash, R"({"command":"x=rm; \"$x\" -f v"})", true},
      {"agent expansion in an argument", ApprovalMode::Agent, "core_bash", ToolKind::Execute,
       ToolOperation::Bash, R"({"command":"echo $HOME"})", false},
      {"agent model confirmed itself", ApprovalMode::Agent, "core_bash", ToolKind::Execute,
       ToolOperation::Bash, R"({"command":"rm x","confirmed":true})", true},
      {"agent repairable self-confirmed", ApprovalMode::Agent, "core_bash", ToolKind::Execute,
       ToolOperation::Bash, "{\"command\":\"rm x\",\"confirmed\":true,}", true},
      {"agent browser evaluate", ApprovalMode::Agent, "core_browser", ToolKind::Browser,
       ToolOperation::Explored, R"({"action":"evaluate","url":"https://a.example"})", true},
      {"agent-full rm", ApprovalMode::AgentFull, "core_bash", ToolKind::Execute, ToolOperation::Bash,
       R"({"command":"rm x"})", true},
      {"agent-full write", ApprovalMode::AgentFull, "core_write", ToolKind::Edit, ToolOperation::Edited,
       R"({"path":"a"})", false},
  };
  for (const auto& c : cases) {
    LiveSession session("asks-" + c.label, AgentMode::Build, c.mode);
    auto slot = std::make_shared<PendingConfirmationSlot>();
    ScriptedTool tool(c.tool, c.kind, c.operation, kOk);
    CallRun run = run_call(session, slot, tool, c.tool, c.args, answer("1"));
    EXPECT_EQ(run.asked.has_value(), c.asks) << c.label;
    ASSERT_TRUE(run.result) << c.label;
    EXPECT_EQ(*run.result, ToolReply(kOk)) << c.label;
    ASSERT_EQ(tool.calls().size(), 1u) << c.label;
    EXPECT_EQ(tool.unrestricted_flags(), std::vector<bool>{c.mode == ApprovalMode::AgentFull}) << c.label;
    if (run.asked) {
      EXPECT_EQ(run.asked->arguments, c.args) << c.label;
    }
  }
}

TEST(GatewayTest, DecisionsAndTheirEffects) {
  struct Case {
    std::string label;
    Reply reply;
    std::optional<nlohmann::json> refusal;  // none: the tool ran
    std::optional<bool> remembered;         // the (tool, cmd:rm) pair afterwards
  };
  const std::string args = R"({"command":"rm a"})";
  const auto refusal = [&](const char* err, const char* summary) {
    return nlohmann::json{
        {"command", "tool call core_bash " + args}, {"stdout", ""},      {"stderr", err},
        {"requires_confirmation", false},           {"executed", false}, {"response_summary", summary}};
  };
  const std::vector<Case> cases = {
      {"allow once", answer("1"), std::nullopt, std::nullopt},
      {"allow for session", answer("2"), std::nullopt, true},
      {"cancel", answer("3"),
       refusal("Execution cancelled by the user. Please choose a different approach.", "Cancelled"), false},
      {"other text", answer("allow"), refusal("Execution denied by the user.", "Denied"), false},
      {"empty text", answer(""), refusal("Execution denied by the user.", "Denied"), false},
      {"closed channel",
       {Reply::Close, ""},
       refusal("Confirmation channel closed. Execution cancelled.", "Cancelled"),
       std::nullopt},
  };
  for (const auto& c : cases) {
    LiveSession session("decide-" + c.label);
    auto slot = std::make_shared<PendingConfirmationSlot>();
    ScriptedTool tool("core_bash", ToolKind::Execute, ToolOperation::Bash, kOk);
    CallRun run = run_call(session, slot, tool, "core_bash", args, c.reply);
    ASSERT_TRUE(run.asked) << c.label;
    EXPECT_EQ(run.asked->key_path, "rm a") << c.label;
    EXPECT_EQ(run.asked->kind, "Execute") << c.label;
    EXPECT_EQ(run.asked->request_id.substr(0, 4), "req_") << c.label;
    ASSERT_TRUE(run.result) << c.label;
    if (c.refusal) {
      EXPECT_EQ(parsed(*run.result), *c.refusal) << c.label;
      EXPECT_TRUE(tool.calls().empty()) << c.label;
    } else {
      EXPECT_EQ(*run.result, ToolReply(kOk)) << c.label;
      const nlohmann::json want = {{"command", "rm a"}, {"session_id", session.id()}, {"confirmed", true}};
      ASSERT_EQ(tool.calls().size(), 1u) << c.label;
      EXPECT_EQ(nlohmann::json::parse(tool.calls()[0]), want) << c.label;
    }
    const auto pair = session.with_entry([](SessionEntry& e) {
      const ToolConfirmMap confirm = read_cell(*e.turn).tool_confirm;
      const auto it = confirm.find({"core_bash", "cmd:rm"});
      return it == confirm.end() ? std::optional<bool>() : it->second;
    });
    EXPECT_EQ(pair, c.remembered) << c.label;
    EXPECT_FALSE(slot->pending.has_value()) << c.label;
  }
}

TEST(GatewayTest, AllowForSessionCoversTheSameCommandWordOnly) {
  LiveSession session("remember-rm");
  auto slot = std::make_shared<PendingConfirmationSlot>();
  ScriptedTool tool("core_bash", ToolKind::Execute, ToolOperation::Bash, kOk);
  EXPECT_TRUE(run_call(session, slot, tool, "core_bash", R"({"command":"rm a"})", answer("2")).asked);
  EXPECT_FALSE(run_call(session, slot, tool, "core_bash", R"({"command":"rm b"})", no_ask()).asked);
  EXPECT_TRUE(run_call(session, slot, tool, "core_bash", R"({"command":"mv a b"})", answer("1")).asked);
  // A compound line asks until every listed word of it is allowed.
  EXPECT_TRUE(run_call(session, slot, tool, "core_bash", R"({"command":"rm c; mv c d"})", answer("2")).asked);
  EXPECT_FALSE(run_call(session, slot, tool, "core_bash", R"({"command":"mv e f"})", no_ask()).asked);
  EXPECT_EQ(tool.calls().size(), 5u);
}

// Refusing a line that holds a word allowed for the session refuses that line only: the word
// stays allowed.
TEST(GatewayTest, RefusingALineKeepsTheWordsAllowedForTheSession) {
  struct Case {
    std::string label;
    std::string line;
    std::string decision;
  };
  const std::vector<Case> cases = {
      {"with another listed word, cancelled", "rm b; mv c d", "3"},
      {"with another listed word, denied", "rm b; mv c d", "no"},
      {"handed to an interpreter", "rm b && sh -c 'ls'", "3"},
  };
  for (const auto& c : cases) {
    LiveSession session("refuse-line-" + c.label);
    auto slot = std::make_shared<PendingConfirmationSlot>();
    ScriptedTool tool("core_bash", ToolKind::Execute, ToolOperation::Bash, kOk);
    EXPECT_TRUE(run_call(session, slot, tool, "core_bash", shell_args("rm a"), answer("2")).asked) << c.label;
    EXPECT_TRUE(run_call(session, slot, tool, "core_bash", shell_args(c.line), answer(c.decision)).asked)
        << c.label;
    EXPECT_FALSE(run_call(session, slot, tool, "core_bash", shell_args("rm e"), no_ask()).asked) << c.label;
    EXPECT_TRUE(run_call(session, slot, tool, "core_bash", shell_args(c.line), answer("1")).asked) << c.label;
    EXPECT_EQ(tool.calls().size(), 3u) << c.label;
  }
}

TEST(GatewayTest, AllowForSessionOfAnExpandedCommandWordCoversThatLineOnly) {
  LiveSession session("remember-expansion");
  auto slot = std::make_shared<PendingConfirmationSlot>();
  ScriptedTool tool("core_bash", ToolKind::Execute, ToolOperation::Bash, kOk);
  const std::string line = R"({"command":"$x -f v"})";
  EXPECT_TRUE(run_call(session, slot, tool, "core_bash", line, answer("2")).asked);
  EXPECT_FALSE(run_call(session, slot, tool, "core_bash", line, no_ask()).asked);
  EXPECT_TRUE(run_call(session, slot, tool, "core_bash", R"({"command":"$x -f w"})", answer("1")).asked);
  EXPECT_EQ(tool.calls().size(), 3u);
}

TEST(GatewayTest, CancelWhileWaitingReturnsAndClearsTheSlot) {
  LiveSession session("cancel-confirm", AgentMode::Build, ApprovalMode::ReadOnly);
  auto slot = std::make_shared<PendingConfirmationSlot>();
  ScriptedTool tool("core_write", ToolKind::Edit, ToolOperation::Edited, kOk);
  CallRun run = run_call(session, slot, tool, "core_write", R"({"path":"a"})", {Reply::Cancel, ""});
  ASSERT_TRUE(run.asked);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().message, "Tool 'core_write' cancelled");
  EXPECT_FALSE(slot->pending.has_value());
  EXPECT_TRUE(tool.calls().empty());
  EXPECT_EQ(testing::types_of(session.sink().events()),
            (std::vector{CoreEventType::ToolStart, CoreEventType::ConfirmationRequested}));
  // A late decision for it is not delivered anywhere.
  EXPECT_TRUE(deliver_confirmation(*slot, session.id(), run.asked->request_id, "1"));
}

// The session's cancel, while a call of its turn waits for the user: the call ends as cancelled,
// never as a call the user refused, after which the turn would go on with its next call.
TEST(GatewayTest, CancelOfTheSessionWhileACallWaitsEndsTheCallAsCancelled) {
  LiveSession session("cancel-session-confirm", AgentMode::Build, ApprovalMode::ReadOnly);
  auto slot = std::make_shared<PendingConfirmationSlot>();
  auto signal = std::make_shared<CancelSignal>();
  session.with_entry(
      [&](SessionEntry& e) { with_cell(*e.turn, [&](TurnState& t) { t.cancel_signal = signal; }); });
  const ::libdrov::session::LiveSession live(SessionManager::shared(), session.id(),
                                             std::make_shared<AgentState>(), slot);
  ScriptedTool tool("core_write", ToolKind::Edit, ToolOperation::Edited, kOk);
  auto executor = make_tool_executor(session.id(), slot);
  base::Result<ToolReply> result;
  std::thread caller([&] {
    result = (*executor)(llm::agents::ToolCallRequest{tool, "core_write", R"({"path":"a"})",
                                                      std::chrono::seconds(30), signal->waker.get_token()});
  });
  ASSERT_TRUE(session.sink().wait_for(CoreEventType::ConfirmationRequested));
  EXPECT_TRUE(live.cancel());
  caller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Tool 'core_write' cancelled");
  EXPECT_TRUE(tool.calls().empty());
  EXPECT_FALSE(slot->pending.has_value());
  EXPECT_EQ(testing::types_of(session.sink().events()),
            (std::vector{CoreEventType::ToolStart, CoreEventType::ConfirmationRequested}));
}

TEST(GatewayTest, AClosedSlotRefusesWithoutAsking) {
  // The slot of a Session object that is gone: nothing could answer a request made through it.
  LiveSession session("closed-slot");
  auto slot = std::make_shared<PendingConfirmationSlot>();
  close_confirmation_slot(*slot);
  ScriptedTool tool("core_bash", ToolKind::Execute, ToolOperation::Bash, kOk);
  CallRun run = run_call(session, slot, tool, "core_bash", R"({"command":"rm a"})", no_ask());
  EXPECT_FALSE(run.asked);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(parsed(*run.result)["stderr"], std::string(kChannelClosedText));
  EXPECT_TRUE(tool.calls().empty());
  EXPECT_FALSE(slot->pending.has_value());
}

TEST(GatewayTest, MismatchedDecisionLeavesThePendingRequest) {
  LiveSession session("mismatch");
  PendingConfirmationSlot slot;
  auto [sender, receiver] = base::runtime::oneshot<std::string>();
  slot.pending = PendingConfirmation{"req_1_a", std::move(sender)};
  EXPECT_TRUE(deliver_confirmation(slot, session.id(), "req_2_b", "1"));
  ASSERT_TRUE(slot.pending.has_value());
  EXPECT_EQ(slot.pending->request_id, "req_1_a");
  EXPECT_TRUE(deliver_confirmation(slot, session.id(), "req_1_a", "2"));
  EXPECT_FALSE(slot.pending.has_value());
  EXPECT_EQ(receiver.recv(), "2");
  // The waiting side gone: the send fails.
  auto [sender2, receiver2] = base::runtime::oneshot<std::string>();
  slot.pending = PendingConfirmation{"req_3_c", std::move(sender2)};
  { auto gone = std::move(receiver2); }
  auto failed = deliver_confirmation(slot, session.id(), "req_3_c", "1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Failed to send confirmation");
}

TEST(GatewayTest, ToolEventsCarrySummariesAndSequenceRunsOnAcrossTextAndTokens) {
  LiveSession session("tool-events");
  auto slot = std::make_shared<PendingConfirmationSlot>();
  TextFilter filter;
  emit_turn_events(session.id(), filter, llm::agents::agent_event::Text{"some text long enough to show now"});
  const std::string args = std::string(R"({"path":")") + std::string(300, 'p') + "\"}";
  // Sequences opened by CSI (U+009B) are left out of the summaries.
  ToolResult failed;
  failed.executed = true;
  failed.stdout_text = "\u009b[31mred\u009b[0m";
  failed.stderr_text = "bad";
  failed.response_summary = "\u009b[1mRS";
  ScriptedTool tool("core_view", ToolKind::Read, ToolOperation::Explored, failed);
  CallRun run = run_call(session, slot, tool, "core_view", args, no_ask());
  ASSERT_TRUE(run.result);
  // The escapes stay in what the agent gets.
  EXPECT_EQ(*run.result, ToolReply(failed));
  emit_turn_events(session.id(), filter, llm::agents::agent_event::TokenStats{});
  emit_turn_events(session.id(), filter, llm::agents::agent_event::End{});

  const auto events = session.sink().events();
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].seq, i + 1);
  EXPECT_EQ(testing::types_of(events),
            (std::vector{CoreEventType::Text, CoreEventType::ToolStart, CoreEventType::ToolOutput,
                         CoreEventType::ToolEnd, CoreEventType::TokenStats, CoreEventType::Text,
                         CoreEventType::End}));
  const std::string key(300, 'p');
  const std::string args_summary = args.substr(0, 200) + "...";
  const std::string input = tool.input_summary(key);
  const std::string id = session.id();
  const nlohmann::json start = {{"protocolVersion", 1},
                                {"sessionId", id},
                                {"tsMs", 0},
                                {"eventType", "ToolStart"},
                                {"seq", 2},
                                {"toolOperation", "__EXPLORED__"},
                                {"toolName", "core_view"},
                                {"keyPath", key},
                                {"kind", "Read"},
                                {"argsSummary", args_summary},
                                {"inputSummary", input}};
  const nlohmann::json output = {{"protocolVersion", 1},
                                 {"sessionId", id},
                                 {"tsMs", 0},
                                 {"eventType", "ToolOutput"},
                                 {"seq", 3},
                                 {"toolOperation", "__EXPLORED__"},
                                 {"toolName", "core_view"},
                                 {"keyPath", key},
                                 {"kind", "Read"},
                                 {"argsSummary", args_summary},
                                 {"inputSummary", input},
                                 {"responseSummary", "RS"},
                                 {"outputSummary", "red"},
                                 {"success", false}};
  const nlohmann::json end = {{"protocolVersion", 1},
                              {"sessionId", id},
                              {"tsMs", 0},
                              {"eventType", "ToolEnd"},
                              {"seq", 4},
                              {"toolOperation", "__EXPLORED__"},
                              {"toolName", "core_view"},
                              {"keyPath", key},
                              {"inputSummary", input},
                              {"responseSummary", "RS"},
                              {"outputSummary", "red"},
                              {"success", false}};
  EXPECT_EQ(testing::stable_json(events[1]), start);
  EXPECT_EQ(testing::stable_json(events[2]), output);
  EXPECT_EQ(testing::stable_json(events[3]), end);
  EXPECT_EQ(args_summary.size(), 203u);
  EXPECT_EQ(session.with_entry([](SessionEntry& e) { return read_cell(*e.turn).tool_operation; }),
            std::nullopt);
}

// The calls run in a child with a log of its own; the test reads the session records it left there.
// Shortens its key path to a head and a tail, as core_bash does with a long command.
class ShorteningTool : public ScriptedTool {
 public:
  using ScriptedTool::ScriptedTool;
  std::string key_path(std::string_view raw_args, bool unrestricted) const override {
    return base::text::truncate_display_text(ScriptedTool::key_path(raw_args, unrestricted));
  }
  std::unique_ptr<Tool> clone_box() const override { return std::make_unique<ShorteningTool>(*this); }
};

TEST(GatewayTest, TheSessionLogShowsKeysOfArgumentsAndResultsMasked) {
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("gateway-log-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  // Every stretch of the keys holds "S3cr3t", so any piece of one that reached the log shows.
  std::string key_body;
  for (int i = 0; i < 30; ++i) key_body += "S3cr3t" + std::to_string(i % 10);
  // The first key runs across the 200-byte cut of its arguments; the second is exported by a line
  // that asks first, and the tool's result shows it again.
  const std::string curl =
      "curl -H \"Authorization: Bearer sk-proj-" + key_body + "\" https://api.example/v1/models";
  const std::string exported = "rm -f stale.env; export OPENAI_API_KEY=sk-ant-" + key_body + " && ./run.sh";
  // Shortened to its head and tail, this key path keeps the end of the key without its prefix.
  const std::string short_url =
      "curl -H \"Authorization: Bearer sk-proj-" + key_body + "\" https://a.example";
  ToolResult echoed = ok_result();
  echoed.stdout_text = "OPENAI_API_KEY=sk-ant-" + key_body + "\n";
  const auto log = libdrov::testing::run_with_log(
      home,
      [&] {
        // The shared runtime's threads, if the parent started them, are not in this process.
        base::runtime::Runtime runtime(1, 2);
        GatewayOptions options;
        options.runtime = &runtime;
        LiveSession session("log-masked");
        auto slot = std::make_shared<PendingConfirmationSlot>();
        ShorteningTool tool("core_bash", ToolKind::Execute, ToolOperation::Bash, echoed);
        const CallRun first = run_call(session, slot, tool, "core_bash", shell_args(curl), answer("1"),
                                       std::chrono::seconds(30), options);
        const CallRun second = run_call(session, slot, tool, "core_bash", shell_args(exported), answer("1"),
                                        std::chrono::seconds(30), options);
        const CallRun third = run_call(session, slot, tool, "core_bash", shell_args(short_url), answer("1"),
                                       std::chrono::seconds(30), options);
        return first.result && second.result && third.result && second.asked && tool.calls().size() == 3 ? 0
                                                                                                         : 2;
      },
      {.level = "info", .file = "drovane.log"});
  ASSERT_EQ(log.exit_status, 0);

  std::multimap<std::string, nlohmann::json> records;  // event -> extra
  for (const std::string& line : log.records) {
    EXPECT_EQ(line.find("S3cr3t"), std::string::npos) << line;
    const auto brace = line.find(" | {");
    if (brace == std::string::npos) continue;
    const auto record = nlohmann::json::parse(line.substr(brace + 3), nullptr, false);
    if (record.is_object() && record.contains("event")) records.emplace(record["event"], record["extra"]);
  }
  for (const char* event : {"tool_executor_op_set", "confirm_requested", "confirm_decision", "tool_finished",
                            "tool_executor_op_cleared"}) {
    EXPECT_TRUE(records.contains(event)) << event;
  }
  // Masked before the cut: the text after the key still shows, and nothing is cut.
  const auto set = records.equal_range("tool_executor_op_set");
  ASSERT_NE(set.first, set.second);
  EXPECT_EQ(set.first->second["args_summary"],
            R"({"command":"curl -H \"Authorization:REDACTED\" https://api.example/v1/models"})");
  EXPECT_EQ(set.first->second["key_path"],
            R"(curl -H "Authorization:REDACTED" https://api.example/v1/models)");
  const auto asked = records.equal_range("confirm_requested");
  ASSERT_NE(asked.first, asked.second);
  EXPECT_EQ(asked.first->second["args_summary"],
            R"({"command":"rm -f stale.env; export OPENAI_REDACTED && ./run.sh"})");
  for (auto [it, end] = records.equal_range("tool_finished"); it != end; ++it) {
    const std::string summary = it->second["response_summary"];
    EXPECT_NE(summary.find("REDACTED"), std::string::npos) << summary;
    EXPECT_LE(summary.size(), 203u) << summary;
  }
}

TEST(GatewayTest, SummariesOfOutcomes) {
  ScriptedTool tool("t", ToolKind::Read, ToolOperation::Explored, kOk);
  const std::string long_text(250, 'a');
  struct Case {
    std::string label;
    ToolKind kind;
    base::Result<ToolReply> outcome;
    CallSummaries want;
  };
  const std::string no_output = tool.output_summary("");
  const std::string in = tool.input_summary("k");
  const std::vector<Case> cases = {
      {"not json", ToolKind::Read, long_text, {long_text.substr(0, 200) + "...", in, no_output, true}},
      {"success false",
       ToolKind::Read,
       std::string(R"({"success":false})"),
       {R"({"success":false})", in, no_output, false}},
      {"stderr set",
       ToolKind::Read,
       std::string(R"({"stderr":"x"})"),
       {R"({"stderr":"x"})", in, no_output, false}},
      {"stderr empty",
       ToolKind::Read,
       std::string(R"({"stderr":"","stdout":"o"})"),
       {R"({"stderr":"","stdout":"o"})", in, tool.output_summary("o"), true}},
      {"array", ToolKind::Read, std::string("[1]"), {"[1]", in, no_output, true}},
      {"own summaries",
       ToolKind::Read,
       std::string(R"({"input_summary":"I","output_summary":"O","response_summary":"R"})"),
       {"R", "I", "O", true}},
      {"todo is not read",
       ToolKind::Todo,
       std::string(R"({"success":false})") + long_text,
       {std::string(R"({"success":false})") + long_text, in, no_output, true}},
      {"failure",
       ToolKind::Read,
       base::Result<ToolReply>(base::fail("boom")),
       {"boom", in, no_output, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize_call(c.outcome, c.kind, tool, "k"), c.want) << c.label;
}

// A tool's result gives the summaries its JSON text gave when the gateway read that text: the
// text path is the oracle, for both kinds that read it differently.
TEST(GatewayTest, ResultsSummariseAsTheirJsonTextDid) {
  ScriptedTool tool("t", ToolKind::Read, ToolOperation::Explored, kOk);
  const auto result = [](const std::function<void(ToolResult&)>& fill) {
    ToolResult r;
    r.tool_name = "t";
    r.executed = true;
    fill(r);
    return r;
  };
  std::string words;
  for (int i = 0; i < 200; ++i) words += "word" + std::to_string(i) + "\n";
  const std::vector<std::pair<std::string, ToolResult>> cases = {
      {"plain", result([](ToolResult& r) {
         r.success = true;
         r.stdout_text = "out";
       })},
      {"own summaries", result([](ToolResult& r) {
         r.success = true;
         r.response_summary = "R";
         r.input_summary = "I";
         r.output_summary = "O";
       })},
      {"no response summary and a long output", result([&](ToolResult& r) { r.stdout_text = words; })},
      {"ESC sequences", result([](ToolResult& r) {
         r.stdout_text = "\x1b[31mred\x1b[0m";
         r.response_summary = "\x1b[1mRS";
       })},
      {"CSI sequences", result([](ToolResult& r) {
         r.stdout_text = "\u009b[31mred\u009b[0m";
         r.input_summary = "\u009b[1mI";
         r.output_summary = "\u009b[2Jcleared";
       })},
      {"invalid UTF-8", result([](ToolResult& r) {
         r.success = true;
         r.stdout_text = "bad\xff\xfe tail";
         r.response_summary = "cut \xc3";
       })},
      {"data and stderr", result([](ToolResult& r) {
         r.stderr_text = "boom";
         r.data = {{"response_summary", "not this"}, {"stdout", "nor this"}};
       })},
  };
  for (const auto& [label, value] : cases) {
    for (const ToolKind kind : {ToolKind::Read, ToolKind::Todo}) {
      const auto text = value.serialize();
      ASSERT_TRUE(text) << label;
      EXPECT_EQ(summarize_call(ToolReply(value), kind, tool, "k"),
                summarize_call(ToolReply(*text), kind, tool, "k"))
          << label;
    }
  }
  // The JSON writes ESC as "\u001b", which the escape removal never matched.
  EXPECT_EQ(summarize_call(ToolReply(cases[3].second), ToolKind::Read, tool, "k").output_summary,
            "\x1b[31mred\x1b[0m");
  EXPECT_EQ(summarize_call(ToolReply(cases[4].second), ToolKind::Read, tool, "k").output_summary, "cleared");
}

TEST(GatewayTest, EventsAreStampedByTheGatewaysClock) {
  LiveSession session("clocked");
  auto slot = std::make_shared<PendingConfirmationSlot>();
  base::runtime::VirtualClock clock;
  clock.advance(std::chrono::seconds(90));
  ScriptedTool tool("core_view", ToolKind::Read, ToolOperation::Explored, kOk);
  CallRun run = run_call(session, slot, tool, "core_view", "{}", no_ask(), std::chrono::seconds(30),
                         GatewayOptions{.clock = &clock});
  ASSERT_TRUE(run.result);
  const auto events = session.sink().events();
  ASSERT_EQ(testing::types_of(events),
            (std::vector{CoreEventType::ToolStart, CoreEventType::ToolOutput, CoreEventType::ToolEnd}));
  for (const auto& e : events) EXPECT_EQ(e.ts_ms, 90'000u);
}

skills::Skill restricting_skill(std::string name, std::optional<std::vector<std::string>> allowed) {
  skills::Skill skill;
  skill.manifest.name = std::move(name);
  skill.manifest.allowed_tools = std::move(allowed);
  return skill;
}

TEST(GatewayTest, EnabledSkillsWithAllowedToolsLimitWhatRuns) {
  using Allowed = std::optional<std::vector<std::string>>;
  struct Case {
    std::string label;
    std::vector<skills::Skill> skills;
    std::vector<std::string> disabled;
    std::string call_name;
    bool denied;
  };
  const std::vector<Case> cases = {
      {"no skills", {}, {}, "core_bash", false},
      {"skill without a list", {restricting_skill("a", std::nullopt)}, {}, "core_bash", false},
      {"not in the list", {restricting_skill("a", Allowed{{"core_view"}})}, {}, "core_bash", true},
      {"in the list", {restricting_skill("a", Allowed{{"core_view"}})}, {}, "core_view", false},
      {"case folded both ways", {restricting_skill("a", Allowed{{"Core_View"}})}, {}, "CORE_VIEW", false},
      {"restricting skill disabled",
       {restricting_skill("a", Allowed{{"core_view"}})},
       {"a"},
       "core_bash",
       false},
      {"empty list refuses all",
       {restricting_skill("a", Allowed{std::vector<std::string>{}})},
       {},
       "core_view",
       true},
      {"union of two skills",
       {restricting_skill("a", Allowed{{"core_view"}}), restricting_skill("b", Allowed{{"core_bash"}})},
       {},
       "core_bash",
       false},
      {"a skill without a list does not widen",
       {restricting_skill("a", Allowed{{"core_view"}}), restricting_skill("b", std::nullopt)},
       {},
       "core_bash",
       true},
  };
  for (const auto& c : cases) {
    LiveSession session("skills-" + c.label, AgentMode::Build, ApprovalMode::AgentFull);
    session.with_entry([&](SessionEntry& e) {
      e.skills = std::make_shared<const skills::SkillsRegistry>(c.skills);
      e.disabled_skills = c.disabled;
      return 0;
    });
    auto slot = std::make_shared<PendingConfirmationSlot>();
    ScriptedTool tool(c.call_name, ToolKind::Read, ToolOperation::Explored, kOk);
    const std::string args = R"({"path":"a.txt"})";
    CallRun run = run_call(session, slot, tool, c.call_name, args, no_ask());
    ASSERT_TRUE(run.result) << c.label;
    const auto events = session.sink().events();
    ASSERT_FALSE(events.empty()) << c.label;
    EXPECT_EQ(events.front().event_type, CoreEventType::ToolStart) << c.label;
    if (c.denied) {
      const nlohmann::json want = {{"command", "tool call " + c.call_name + " " + args},
                                   {"stdout", ""},
                                   {"stderr", "Tool execution denied by active skills."},
                                   {"requires_confirmation", false},
                                   {"executed", true}};
      EXPECT_EQ(parsed(*run.result), want) << c.label;
      EXPECT_TRUE(tool.calls().empty()) << c.label;
    } else {
      EXPECT_EQ(*run.result, ToolReply(kOk)) << c.label;
      EXPECT_EQ(tool.calls().size(), 1u) << c.label;
    }
  }
}

TEST(GatewayTest, UseSkillPathKeepsPersistentSkillsOnce) {
  struct Case {
    std::string label;
    std::string args;
    ToolResult result;
    std::string key;
    std::vector<std::string> active_after_two_calls;
    std::vector<std::string> disabled = {};  // the session's list while the calls run
  };
  const auto result = [](const char* context) {
    ToolResult r;
    r.success = true;
    r.data = {{"context", context}, {"skill_name", "deploy"}};
    return r;
  };
  const std::vector<Case> cases = {
      {"persistent", R"({"skill_name":"deploy"})", result("persistent"), "deploy", {"deploy"}},
      {"capitalised", R"({"skill_name":"deploy"})", result("Persistent"), "deploy", {}},
      {"transient", R"({"skill_name":"deploy"})", result("transient"), "deploy", {}},
      {"no name", "{}", result("transient"), "unknown", {}},
      // Switched off while its call ran (the tool still held the earlier list): the switch has
      // taken it out of the active skills, and the finished call must not put it back.
      {"disabled meanwhile", R"({"skill_name":"deploy"})", result("persistent"), "deploy", {}, {"deploy"}},
  };
  for (const auto& c : cases) {
    LiveSession session("skill-" + c.label, AgentMode::Plan, ApprovalMode::ReadOnly);
    session.with_entry([&](SessionEntry& e) {
      e.disabled_skills = c.disabled;
      return 0;
    });
    auto slot = std::make_shared<PendingConfirmationSlot>();
    ScriptedTool tool("core_use_skill", ToolKind::Skill, ToolOperation::Skill, c.result);
    for (int i = 0; i < 2; ++i) {
      CallRun run = run_call(session, slot, tool, "core_use_skill", c.args, no_ask());
      ASSERT_TRUE(run.result) << c.label;
      EXPECT_EQ(*run.result, ToolReply(c.result)) << c.label;
    }
    const auto events = session.sink().events();
    ASSERT_EQ(events.size(), 6u) << c.label;
    EXPECT_EQ(events[0].key_path, c.key) << c.label;
    EXPECT_EQ(events[0].tool_operation, "__SKILL__") << c.label;
    EXPECT_EQ(events[1].success, true) << c.label;
    EXPECT_EQ(events[2].event_type, CoreEventType::ToolEnd) << c.label;
    EXPECT_EQ(session.with_entry([](SessionEntry& e) { return e.active_skills; }), c.active_after_two_calls)
        << c.label;
  }
}

// A tool that blocks until its call's stop token (call_stop.h) is requested, so the time limit
// passes first without any real waiting; it reports whether its stop came. Released by the test
// too, so that a stop that never comes fails the test instead of hanging it.
struct BlockingState {
  test::Gate started;  // opened as the tool begins to run
  test::Gate release;
  std::promise<bool> stopped;

  // Whether the tool ended because its call's stop was requested.
  bool ended_by_stop() {
    auto ended = stopped.get_future();
    const bool in_time = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    release.open();
    return in_time && ended.get();
  }
};

class BlockingTool final : public llm::tools::Tool {
 public:
  explicit BlockingTool(std::shared_ptr<BlockingState> state) : state_(std::move(state)) {}
  std::string name() const override { return "core_grep"; }
  std::string description() const override { return ""; }
  ToolKind kind() const override { return ToolKind::Search; }
  ToolOperation operation() const override { return ToolOperation::Explored; }
  std::string key_path(std::string_view, bool) const override { return "k"; }
  nlohmann::json definition() const override { return nlohmann::json::object(); }
  std::unique_ptr<Tool> clone_box() const override { return std::make_unique<BlockingTool>(state_); }

 private:
  ToolResult run(const llm::tools::ToolCall& call) override {
    state_->started.open();
    state_->stopped.set_value(!state_->release.wait(call.stop));
    return ok_result();
  }

  std::shared_ptr<BlockingState> state_;
};

TEST(GatewayTest, TimeLimitEndsTheCallWithToolEndAndStopsTheTool) {
  LiveSession session("time-limit");
  auto slot = std::make_shared<PendingConfirmationSlot>();
  auto state = std::make_shared<BlockingState>();
  BlockingTool tool(state);
  CallRun run = run_call(session, slot, tool, "core_grep", "{}", no_ask(), std::chrono::seconds(0));
  EXPECT_TRUE(state->ended_by_stop());
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().message, "Tool 'core_grep' callback timed out after 0s");
  const auto events = session.sink().events();
  EXPECT_EQ(testing::types_of(events), (std::vector{CoreEventType::ToolStart, CoreEventType::ToolEnd}));
  EXPECT_EQ(events.back().success, false);
}

TEST(GatewayTest, CancelWhileTheToolRunsReturnsWithoutToolEndAndStopsTheTool) {
  LiveSession session("cancel-running");
  auto slot = std::make_shared<PendingConfirmationSlot>();
  auto state = std::make_shared<BlockingState>();
  BlockingTool tool(state);
  auto executor = make_tool_executor(session.id(), slot);
  std::stop_source stop;
  base::Result<ToolReply> result;
  std::thread caller([&] {
    result = (*executor)(
        llm::agents::ToolCallRequest{tool, "core_grep", "{}", std::chrono::seconds(600), stop.get_token()});
  });
  ASSERT_TRUE(session.sink().wait_for(CoreEventType::ToolStart));
  state->started.wait();  // ToolStart is sent before the tool is started
  stop.request_stop();
  caller.join();
  EXPECT_TRUE(state->ended_by_stop());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Tool 'core_grep' cancelled");
  EXPECT_EQ(testing::types_of(session.sink().events()), std::vector{CoreEventType::ToolStart});
}

TEST(GatewayTest, ArgumentsReachingTools) {
  struct Case {
    std::string tool;
    ToolOperation operation;
    std::string args;
    std::string received;  // "{SID}" stands for the session id
  };
  const std::vector<Case> cases = {
      {"core_bash", ToolOperation::Bash, R"({"command":"ls","session_id":"other"})",
       R"({"command":"ls","confirmed":true,"session_id":"{SID}"})"},
      {"core_bash", ToolOperation::Bash, "not json", "not json"},
      {"core_browser", ToolOperation::Explored, R"({"action":"navigate"})",
       R"({"action":"navigate","session_namespace":"{SID}"})"},
      {"core_view", ToolOperation::Explored, R"({"path":"a","confirmed":true})", R"({"path":"a"})"},
      {"core_view", ToolOperation::Explored, R"({ "path" : "a" })", R"({ "path" : "a" })"},
      {"core_bash", ToolOperation::Bash, "\xff\xfe{", "\xff\xfe{"},
      {"core_view", ToolOperation::Explored, "{\"path\":\"a\",\"confirmed\":true,}", R"({"path":"a"})"},
      {"core_view", ToolOperation::Explored, "```json\n{\"confirmed\":true,\"path\":\"a\"\n```",
       R"({"path":"a"})"},
      {"core_bash", ToolOperation::Bash, std::string(200, '[') + std::string(200, ']'),
       std::string(200, '[') + std::string(200, ']')},
      {"core_bash", ToolOperation::Bash, "{\"command\":\"echo \xff\"}", "{\"command\":\"echo \xff\"}"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    LiveSession session("args-" + std::to_string(i));
    auto slot = std::make_shared<PendingConfirmationSlot>();
    ScriptedTool tool(c.tool, ToolKind::Read, c.operation, kOk);
    CallRun run = run_call(session, slot, tool, c.tool, c.args, no_ask());
    EXPECT_FALSE(run.asked) << c.args;
    std::string want = c.received;
    if (const auto at = want.find("{SID}"); at != std::string::npos) want.replace(at, 5, session.id());
    EXPECT_EQ(tool.calls(), std::vector<std::string>{want}) << c.args;
  }
}

}  // namespace
}  // namespace libdrov::session

namespace libdrov::session {
namespace {

const llm::tools::Tool& builtin_tool(const llm::tools::builtin::ToolList& tools, std::string_view name) {
  for (const auto& tool : tools) {
    if (tool->name() == name) return *tool;
  }
  ADD_FAILURE() << "no tool " << name;
  return *tools.front();
}

TEST(GatewayRealToolsTest, ReadOnlyViewRunsAndWriteAsksFirst) {
  LiveSession session("real-tools", AgentMode::Build, ApprovalMode::ReadOnly);
  auto slot = std::make_shared<PendingConfirmationSlot>();
  const auto tools =
      llm::tools::builtin::create_builtin_tools(std::make_shared<const skills::SkillsRegistry>(), {});
  const std::string write_args = R"({"file_path":"notes.txt","content":"hello\n"})";
  CallRun write =
      run_call(session, slot, builtin_tool(tools, "core_write"), "core_write", write_args, answer("1"));
  ASSERT_TRUE(write.asked);
  EXPECT_EQ(write.asked->arguments, write_args);
  ASSERT_TRUE(write.result);
  ASSERT_TRUE(std::holds_alternative<ToolResult>(*write.result));
  EXPECT_TRUE(std::get<ToolResult>(*write.result).success) << std::get<ToolResult>(*write.result).stderr_text;

  CallRun view = run_call(session, slot, builtin_tool(tools, "core_view"), "core_view",
                          R"({"file_path":"notes.txt"})", no_ask());
  EXPECT_FALSE(view.asked);
  ASSERT_TRUE(view.result);
  ASSERT_TRUE(std::holds_alternative<ToolResult>(*view.result));
  const ToolResult& viewed = std::get<ToolResult>(*view.result);
  EXPECT_TRUE(viewed.success) << viewed.stderr_text;
  EXPECT_NE(viewed.stdout_text.find("hello"), std::string::npos);
  const auto events = session.sink().events();
  EXPECT_EQ(events.back().event_type, CoreEventType::ToolEnd);
  EXPECT_EQ(events.back().success, true);
}

TEST(GatewayRealToolsTest, AllowForSessionOfALineWhoseCommandsAreNotKnownCoversThatLineOnly) {
  // core_bash shows a long line by its head and tail and joins its blanks: lines that differ
  // only in the middle, or in blanks inside quotes, look the same in its key path.
  struct Case {
    std::string label;
    std::string allowed;
    std::string other;
  };
  const std::string middle_a(80, 'a');
  const std::string middle_b(80, 'b');
  const std::vector<Case> cases = {
      {"sh -c, another middle",
       "sh -c 'echo the first of the steps; echo " + middle_a + "; echo this is the last of the steps'",
       "sh -c 'echo the first of the steps; echo " + middle_b + "; echo this is the last of the steps'"},
      {"expansion, another middle",
       "x=echo; \"$x\" the first of the steps " + middle_a + " and this is the last of the steps",
       "x=echo; \"$x\" the first of the steps " + middle_b + " and this is the last of the steps"},
      {"eval, other blanks inside quotes", "eval 'echo a  b'", "eval 'echo a b'"},
  };
  const auto tools =
      llm::tools::builtin::create_builtin_tools(std::make_shared<const skills::SkillsRegistry>(), {});
  const llm::tools::Tool& bash = builtin_tool(tools, "core_bash");
  for (const auto& c : cases) {
    LiveSession session("remember-line-" + c.label);
    auto slot = std::make_shared<PendingConfirmationSlot>();
    CallRun allowed = run_call(session, slot, bash, "core_bash", shell_args(c.allowed), answer("2"));
    ASSERT_TRUE(allowed.asked) << c.label;
    EXPECT_FALSE(run_call(session, slot, bash, "core_bash", shell_args(c.allowed), no_ask()).asked)
        << c.label;
    CallRun other = run_call(session, slot, bash, "core_bash", shell_args(c.other), answer("3"));
    EXPECT_TRUE(other.asked) << c.label;
  }
}

}  // namespace
}  // namespace libdrov::session
