#include "llm/agents/tool_calls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/unicode.h"
#include "llm/agents/tool_messages.h"
#include "llm/tools/builtin/core_tool_base.h"
#include "llm/tools/call_stop.h"
#include "scripted_tool.h"
#include "support/log_child.h"
#include "support/loopback_server.h"

namespace libdrov::llm::agents {
namespace {

using namespace std::chrono_literals;
using tools::ToolKind;
using tools::ToolResult;

TEST(ToolTimeLimit, ByNameThenKind) {
  struct Case {
    std::string name;
    ToolKind kind;
    std::chrono::seconds expected;
  };
  const std::vector<Case> cases = {
      {"core_view", ToolKind::Read, 30s},     {"core_glob", ToolKind::Search, 30s},
      {"core_grep", ToolKind::Search, 30s},   {"core_ls", ToolKind::Search, 300s},
      {"core_edit", ToolKind::Edit, 120s},    {"core_write", ToolKind::Edit, 120s},
      {"core_bash", ToolKind::Execute, 600s}, {"core_browser", ToolKind::Browser, 300s},
      {"mcp_read", ToolKind::Read, 30s},      {"mcp_edit", ToolKind::Edit, 120s},
      {"mcp_run", ToolKind::Execute, 600s},   {"mcp_rm", ToolKind::Delete, 300s},
      {"ghost", ToolKind::Other, 300s},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_time_limit(c.name, c.kind), c.expected) << c.name;
}

ToolResult failed(std::string name, ToolKind kind, std::string key_path, std::string summary,
                  std::string stderr_text, nlohmann::json data) {
  ToolResult r;
  r.version = 1;
  r.tool_name = std::move(name);
  r.kind = kind;
  r.operation = tools::ToolOperation::Other;
  r.input_summary = tools::builtin::default_input_summary(key_path);
  r.key_path = std::move(key_path);
  r.success = false;
  r.executed = true;
  r.response_summary = std::move(summary);
  r.output_summary = "no output";
  r.stderr_text = std::move(stderr_text);
  r.data = std::move(data);
  return r;
}

ToolResult failure(std::string name, ToolKind kind, std::string key_path, std::string message) {
  return failed(std::move(name), kind, std::move(key_path), message, message, {{"error", message}});
}

std::string ghost_key() { return tools::builtin::key_path_from_raw_args("ghost", "{}", nullptr, false); }

TEST(ExecuteToolCall, EveryOutcomeBecomesOneToolMessage) {
  const std::string long_message = std::string(119, 'a') + "\u00e9" + std::string(80, 'b');
  struct Case {
    std::string name;
    CollectedCall call;
    bool with_executor;
    ToolResult expected;
  };
  const std::vector<Case> cases = {
      {"blank arguments run as {}",
       {"c1", "echo", "  "},
       false,
       [] {
         ToolResult r;
         r.tool_name = "echo";
         r.kind = ToolKind::Read;
         r.operation = tools::ToolOperation::Other;
         r.key_path = "scripted-key";
         r.success = true;
         r.executed = true;
         r.response_summary = "no output";
         r.input_summary = "scripted-key";
         r.output_summary = "{}";
         r.stdout_text = "{}";
         return r;
       }()},
      {"unknown tool on the own path",
       {"c2", "ghost", "{}"},
       false,
       failure("ghost", ToolKind::Other, ghost_key(), "Unknown tool: ghost")},
      {"unknown tool with an executor",
       {"c3", "ghost", "{}"},
       true,
       failure("ghost", ToolKind::Other, ghost_key(), "Tool not found: ghost")},
      {"executor failure",
       {"c4", "echo", "{}"},
       true,
       failure("echo", ToolKind::Read, "scripted-key", "Denied by user")},
      {"tool that throws",
       {"c5", "thrower", "{}"},
       false,
       failed("thrower", ToolKind::Edit, "scripted-key", "PANIC: disk on fire", "Tool panicked: disk on fire",
              {{"error", "Tool panicked: disk on fire"}})},
      {"long crash message is cut before a split character",
       {"c6", "long_thrower", "{}"},
       false,
       failed("long_thrower", ToolKind::Edit, "scripted-key", "PANIC: " + std::string(119, 'a'),
              "Tool panicked: " + long_message, {{"error", "Tool panicked: " + long_message}})},
      {"tool that throws something else",
       {"c7", "odd_thrower", "{}"},
       false,
       failed("odd_thrower", ToolKind::Edit, "scripted-key", "PANIC: unknown panic payload",
              "Tool panicked: unknown panic payload", {{"error", "Tool panicked: unknown panic payload"}})},
  };
  for (const auto& c : cases) {
    Agent agent;
    agent.tools.push_back(std::make_unique<test::ScriptedTool>(
        "echo", ToolKind::Read, [](std::string_view args) { return test::output(std::string(args)); }));
    agent.tools.push_back(std::make_unique<test::ScriptedTool>(
        "thrower", ToolKind::Edit,
        [](std::string_view) -> tools::ToolResult { throw std::runtime_error("disk on fire"); }));
    agent.tools.push_back(std::make_unique<test::ScriptedTool>(
        "long_thrower", ToolKind::Edit,
        [long_message](std::string_view) -> tools::ToolResult { throw std::runtime_error(long_message); }));
    agent.tools.push_back(std::make_unique<test::ScriptedTool>(
        "odd_thrower", ToolKind::Edit, [](std::string_view) -> tools::ToolResult { throw 42; }));
    if (c.with_executor) {
      agent.tool_executor =
          std::make_shared<const std::function<base::Result<ToolReply>(const ToolCallRequest&)>>(
              [](const ToolCallRequest&) -> base::Result<ToolReply> { return base::fail("Denied by user"); });
    }
    std::vector<ToolCallRecord> records;
    execute_tool_call(agent, c.call, {}, records);
    ASSERT_EQ(agent.history.size(), 1u) << c.name;
    const auto& message = agent.history[0];
    EXPECT_EQ(message.role, models::OpenAiRole::Tool) << c.name;
    EXPECT_EQ(message.tool_call_id, c.call.id) << c.name;
    auto content = tools::parse_tool_result(message.content);
    ASSERT_TRUE(content) << c.name << ": " << content.error().chain();
    EXPECT_EQ(*content, c.expected) << c.name;
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].tool_name, c.call.name);
    EXPECT_EQ(records[0].success, c.expected.success) << c.name;
    EXPECT_EQ(tools::parse_tool_result(records[0].result_json), c.expected) << c.name;
  }
}

TEST(ExecuteToolCall, InvalidArgumentsAreRefusedWithoutARecord) {
  Agent agent;
  std::size_t runs = 0;
  agent.tools.push_back(std::make_unique<test::ScriptedTool>("echo", ToolKind::Read, [&](std::string_view) {
    ++runs;
    return test::output("{}");
  }));
  std::vector<ToolCallRecord> records;
  execute_tool_call(agent, {"c1", "echo", "{} x"}, {}, records);
  EXPECT_EQ(runs, 0u);
  EXPECT_TRUE(records.empty());
  ASSERT_EQ(agent.history.size(), 1u);
  EXPECT_EQ(agent.history[0].content,
            "{\"executed\":false,\"response_summary\":\"PreValidation: invalid JSON "
            "args\",\"stderr\":\"Invalid JSON "
            "arguments: trailing characters at line 1 column 4. Please provide a valid JSON "
            "object.\",\"stdout\":\"\","
            "\"success\":false,\"tool_name\":\"echo\",\"version\":1}");
  EXPECT_EQ(agent.history[0].tool_call_id, "c1");
}

TEST(ExecuteToolCall, OversizedArgumentsAreRefusedUnread) {
  Agent agent;
  std::size_t runs = 0;
  agent.tools.push_back(
      std::make_unique<test::ScriptedTool>("core_write", ToolKind::Edit, [&](std::string_view) {
        ++runs;
        return test::output("{}");
      }));
  std::vector<ToolCallRecord> records;
  execute_tool_call(agent, {"c1", "core_write", "{}", true}, {}, records);
  EXPECT_EQ(runs, 0u);
  EXPECT_TRUE(records.empty());
  ASSERT_EQ(agent.history.size(), 1u);
  EXPECT_EQ(
      agent.history[0].content,
      "{\"executed\":false,\"response_summary\":\"PreValidation: arguments too large\",\"stderr\":\"Tool "
      "arguments are longer than 4194304 bytes and were not read. Split the work into smaller calls (for "
      "core_write: first append=false, then append=true).\",\"stdout\":\"\",\"success\":false,"
      "\"tool_name\":\"core_write\",\"version\":1}");
  EXPECT_EQ(agent.history[0].tool_call_id, "c1");
}

TEST(ExecuteToolCall, HugeOutputIsCutForTheModelButKeptInTheRecord) {
  Agent agent;
  const std::string output(300'000, 'x');
  agent.tools.push_back(std::make_unique<test::ScriptedTool>(
      "big", ToolKind::Read, [&](std::string_view) { return test::output(output); }));
  // A plain text answer is kept whole as the record's stdout (a tool's own stdout is cut).
  agent.tool_executor =
      std::make_shared<const std::function<base::Result<ToolReply>(const ToolCallRequest&)>>(
          [&](const ToolCallRequest&) -> base::Result<ToolReply> { return ToolReply(output); });
  std::vector<ToolCallRecord> records;
  execute_tool_call(agent, {"c1", "big", "{}"}, {}, records);
  ASSERT_EQ(records.size(), 1u);
  auto full = tools::parse_tool_result(records[0].result_json);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->stdout_text, output);
  EXPECT_TRUE(full->success);
  const std::string& content = agent.history.at(0).content;
  const std::size_t full_chars = base::unicode::char_count(*full->serialize());
  EXPECT_EQ(content, truncate_tool_output(*full->serialize(), 160'000));
  EXPECT_NE(content.find("original " + std::to_string(full_chars) +
                         " chars, kept first 20000 and last 140000 chars"),
            std::string::npos);
}

// The call is not waited for past its limit or a stop, but its stop token is requested, so the
// tool ends what it runs.
TEST(ExecuteToolCall, AHangingToolIsLeftBehindAtItsLimitAndStopped) {
  struct Case {
    std::string name;
    bool stop;
    std::string expected_stderr;
  };
  const std::vector<Case> cases = {
      {"limit passes", false, "Tool 'slow' timed out after 0.200s"},
      {"stop requested", true, "Agent run cancelled"},
  };
  for (const auto& c : cases) {
    auto release = std::make_shared<test::Gate>();
    auto stopped = std::make_shared<std::promise<bool>>();
    Agent agent;
    agent.tools.push_back(
        std::make_unique<test::ScriptedTool>("slow", ToolKind::Read, [release, stopped](std::string_view) {
          stopped->set_value(!release->wait(tools::tool_call_stop()));
          return test::output("late");
        }));
    std::stop_source source;
    if (c.stop) source.request_stop();
    std::vector<ToolCallRecord> records;
    const auto short_limit = [](std::string_view name, ToolKind kind) -> std::chrono::milliseconds {
      if (name == "slow") return 200ms;
      return tool_time_limit(name, kind);
    };
    execute_tool_call(agent, {"c1", "slow", "{}"}, source.get_token(), records, short_limit);
    auto ended = stopped->get_future();
    // A bound only, so that a stop that never comes fails the test instead of hanging it.
    const bool in_time = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    release->open();
    EXPECT_TRUE(in_time && ended.get()) << c.name << ": the tool's stop was requested";
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_FALSE(records[0].success) << c.name;
    auto content = tools::parse_tool_result(agent.history.at(0).content);
    ASSERT_TRUE(content) << c.name;
    EXPECT_EQ(content->stderr_text, c.expected_stderr) << c.name;
  }
}

// The calls run in a child with a log of its own, through an executor that runs the tool on the
// calling thread (the shared runtime's threads, if the parent started them, are not in the child).
TEST(ExecuteToolCall, TheLogShowsKeysInFailureTextsMasked) {
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("tool-calls-log-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  // Every stretch of the keys holds "S3cr3t", so any piece of one that reached the log shows.
  std::string key_body;
  for (int i = 0; i < 30; ++i) key_body += "S3cr3t" + std::to_string(i % 10);
  struct Case {
    std::string name;  // of the tool; its failure carries a key
    std::function<ToolResult(std::string_view)> run;
  };
  // The bearer key starts before the 200-byte cut of the logged summary and runs on past it.
  const std::string bearer = std::string(120, '.') + " -H \"Authorization: Bearer sk-proj-" + key_body + "\"";
  const std::vector<Case> cases = {
      {"curl_fails",
       [&](std::string_view) {
         ToolResult r = failure("curl_fails", ToolKind::Execute, "k", "curl: (22) error 401 for" + bearer);
         return r;
       }},
      {"env_read_fails",
       [&](std::string_view) {
         return failure("env_read_fails", ToolKind::Read, ".env",
                        "cannot parse .env: OPENAI_API_KEY=sk-ant-" + key_body + " ends without a newline");
       }},
      {"env_parser_throws",
       [&](std::string_view) -> ToolResult {
         throw std::runtime_error("syntax error while parsing value - last read: 'token=" + key_body + "'");
       }},
  };
  const auto log = testing::run_with_log(
      home,
      [&] {
        Agent agent;
        for (const auto& c : cases)
          agent.tools.push_back(std::make_unique<test::ScriptedTool>(c.name, ToolKind::Other, c.run));
        agent.tool_executor =
            std::make_shared<const std::function<base::Result<ToolReply>(const ToolCallRequest&)>>(
                [](const ToolCallRequest& request) -> base::Result<ToolReply> {
                  return ToolReply(request.tool.clone_box()->execute(request.arguments));
                });
        std::vector<ToolCallRecord> records;
        for (const auto& c : cases) execute_tool_call(agent, {"c-" + c.name, c.name, "{}"}, {}, records);
        return records.size() == cases.size() ? 0 : 2;
      },
      {.level = "info", .file = "drovane.log"});
  ASSERT_EQ(log.exit_status, 0);

  std::vector<std::string> failed_lines;
  for (const std::string& line : log.records) {
    EXPECT_EQ(line.find("S3cr3t"), std::string::npos) << line;
    if (line.find("execution failed") != std::string::npos) failed_lines.push_back(line);
  }
  ASSERT_EQ(failed_lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_NE(failed_lines[i].find("Tool '" + cases[i].name + "' execution failed. Error: "),
              std::string::npos)
        << failed_lines[i];
    EXPECT_NE(failed_lines[i].find("REDACTED"), std::string::npos) << failed_lines[i];
  }
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace libdrov::llm::agents
