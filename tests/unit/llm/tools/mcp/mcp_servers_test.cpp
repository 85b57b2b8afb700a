// The MCP client against real servers: the npm reference servers and the SDK-built and scripted
// servers of tests/support, all on 127.0.0.1 or over pipes.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "config/app_config.h"
#include "llm/agents/agent.h"
#include "llm/tools/mcp/mcp_tool_base.h"
#include "llm/tools/mcp/mcp_tool_registry.h"
#include "llm/tools/mcp/stdio_transport.h"
#include "llm/tools/tool_result.h"
#include "logging/log_dir.h"
#include "logging/logging.h"
#include "session/execute/open_session.h"
#include "session/manager.h"
#include "session/session_id.h"
#include "support/loopback_server.h"
#include "support/mcp_servers.h"
#include "support/process_watch.h"
#include "support/watchdog.h"
#include "unit/session/session_test_support.h"

namespace libdrov::llm::tools::mcp {
namespace {

using test::child_processes;
using test::mcp_npm_server;
using test::mcp_support_file;
using test::node_stdio_entry;
using test::NodeHttpServer;
using test::remote_entry;

using Tools = std::vector<std::unique_ptr<Tool>>;

std::vector<std::string> names_of(const Tools& tools) {
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t->name());
  return names;
}

Tool* find_tool(const Tools& tools, std::string_view name) {
  for (const auto& t : tools) {
    if (t->name() == name) return t.get();
  }
  return nullptr;
}

ToolResult call(Tool& tool, std::string_view args) { return tool.execute(args); }

void expect_valid_unique_names(const Tools& tools, const std::string& label) {
  const std::regex valid("^[a-zA-Z0-9_-]{1,64}$");
  std::set<std::string> seen;
  for (const auto& name : names_of(tools)) {
    EXPECT_TRUE(std::regex_match(name, valid)) << label << ": " << name;
    EXPECT_TRUE(seen.insert(name).second) << label << ": repeated " << name;
  }
}

// No server process that a test started over pipes remains, not even as a zombie.
void expect_no_server_children(std::string_view marker) {
  for (const auto& child : child_processes()) {
    EXPECT_EQ(child.args.find(marker), std::string::npos)
        << child.pid << " " << child.state << " " << child.args;
  }
}

McpLoadOptions fast_options() {
  McpLoadOptions options;
  options.start_limit = std::chrono::seconds(30);
  options.call_limit = std::chrono::seconds(30);
  return options;
}

class McpServers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::clear_proxy_environment(); }
};

TEST_F(McpServers, EverythingServerOverEachTransport) {
  struct Case {
    const char* name;
    const char* mode;  // server-everything's argument
    const char* path;  // the HTTP address path; empty over stdio
    const char* type;
  };
  const Case cases[] = {
      {"stdio", "stdio", "", ""},
      {"server-sent events", "sse", "/sse", "sse"},
      {"streamable HTTP", "streamableHttp", "/mcp", "streamableHttp"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<NodeHttpServer> http;
    config::AppConfig config;
    if (std::string_view(c.path).empty()) {
      config.mcp_servers.emplace("everything",
                                 node_stdio_entry(mcp_npm_server("server-everything"), {c.mode}));
    } else {
      http = NodeHttpServer::start({mcp_npm_server("server-everything"), c.mode});
      ASSERT_NE(http, nullptr) << c.name;
      config.mcp_servers.emplace("everything", remote_entry(c.type, http->url(c.path)));
    }
    {
      const Tools tools = load_mcp_tools(config, {}, {}, fast_options());
      expect_valid_unique_names(tools, c.name);
      Tool* echo = find_tool(tools, "everything_echo");
      ASSERT_NE(echo, nullptr) << c.name << " has " << testing::PrintToString(names_of(tools));
      const ToolResult ok = call(*echo, R"({"message":"hi"})");
      EXPECT_TRUE(ok.success) << c.name << " " << ok.stderr_text;
      EXPECT_EQ(ok.stdout_text, "Echo: hi") << c.name;
      EXPECT_EQ(ok.data["content"], "Echo: hi") << c.name;
      const ToolResult bad = call(*echo, R"({"message":5})");
      EXPECT_FALSE(bad.success) << c.name;
      EXPECT_TRUE(bad.stdout_text.empty()) << c.name;
      EXPECT_EQ(bad.data["is_error"], true) << c.name;
    }
    expect_no_server_children("server-everything/dist/index.js stdio");
  }
}

TEST_F(McpServers, SdkServerFormsAnswerRootsAndErrors) {
  struct Case {
    const char* name;
    const char* mode;
    const char* path;
    const char* type;
    bool roots;  // whether the server can ask during a call
  };
  const Case cases[] = {
      {"stdio", "stdio", "", "", true},
      {"legacy event stream", "sse", "/sse", "sse", true},
      {"streamable, event-stream answers", "streamable-sse", "/mcp", "streamableHttp", true},
      {"streamable, JSON answers", "streamable-json", "/mcp", "streamableHttp", false},
  };
  const std::string root_uri =
      "file://" + std::filesystem::canonical(std::filesystem::current_path()).string();
  for (const auto& c : cases) {
    std::unique_ptr<NodeHttpServer> http;
    config::AppConfig config;
    if (std::string_view(c.path).empty()) {
      config.mcp_servers.emplace("sdk", node_stdio_entry(mcp_support_file("mcp_sdk_server.mjs"), {c.mode}));
    } else {
      http = NodeHttpServer::start({mcp_support_file("mcp_sdk_server.mjs"), c.mode});
      ASSERT_NE(http, nullptr) << c.name;
      config.mcp_servers.emplace("sdk", remote_entry(c.type, http->url(c.path)));
    }
    McpLoadOptions options = fast_options();
    options.workspace_root = std::filesystem::canonical(std::filesystem::current_path());
    const Tools tools = load_mcp_tools(config, {}, {}, options);
    EXPECT_EQ(names_of(tools),
              (std::vector<std::string>{"sdk_echo", "sdk_fail", "sdk_roots", "sdk_forget_sessions"}))
        << c.name;
    if (tools.size() != 4) continue;
    const ToolResult fail = call(*tools[1], "{}");
    EXPECT_FALSE(fail.success) << c.name;
    EXPECT_EQ(fail.stderr_text, "it failed") << c.name;
    EXPECT_EQ(fail.data["is_error"], true) << c.name;
    if (c.roots) {
      const ToolResult roots = call(*tools[2], "{}");
      EXPECT_TRUE(roots.success) << c.name << " " << roots.stderr_text;
      EXPECT_NE(roots.stdout_text.find(root_uri), std::string::npos) << c.name << " " << roots.stdout_text;
    }
    // The server forgets its sessions: a streamable client initialises again and goes on.
    EXPECT_TRUE(call(*tools[3], "{}").success) << c.name;
    const ToolResult echo = call(*tools[0], R"({"message":"again"})");
    const bool streamable = std::string_view(c.type) == "streamableHttp";
    if (streamable || std::string_view(c.mode) == "stdio") {
      EXPECT_TRUE(echo.success) << c.name << " " << echo.stderr_text;
      EXPECT_EQ(echo.stdout_text, "Echo: again") << c.name;
    }
  }
}

TEST_F(McpServers, FilesystemServerAsksForRoots) {
  // Started without directories, the server can work only in the roots the client reports.
  const auto root = std::filesystem::canonical(std::filesystem::current_path());
  config::AppConfig config;
  config.mcp_servers.emplace("filesystem", node_stdio_entry(mcp_npm_server("server-filesystem"), {}));
  McpLoadOptions options = fast_options();
  options.workspace_root = root;
  {
    const Tools tools = load_mcp_tools(config, {}, {}, options);
    expect_valid_unique_names(tools, "filesystem");
    Tool* allowed = find_tool(tools, "filesystem_list_allowed_directories");
    ASSERT_NE(allowed, nullptr) << testing::PrintToString(names_of(tools));
    // The server applies the roots after its own checks, while calls go on; a few calls suffice.
    ToolResult result;
    for (int attempt = 0; attempt < 50 && result.stdout_text.find(root.string()) == std::string::npos;
         ++attempt) {
      result = call(*allowed, "{}");
    }
    EXPECT_TRUE(result.success) << result.stderr_text;
    EXPECT_NE(result.stdout_text.find(root.string()), std::string::npos) << result.stdout_text;
  }
  expect_no_server_children("server-filesystem");
}

TEST_F(McpServers, FailingSilentAndDisabledServersLeaveTheOthers) {
  test::LoopbackServer refusing(
      test::each_request([](const test::RecordedRequest&, test::Connection& connection) {
        connection.respond(401, {}, "denied");
      }));
  config::AppConfig config;
  config.mcp_servers.emplace("paged", node_stdio_entry(mcp_support_file("mcp_stub_server.mjs"), {"paged"}));
  config.mcp_servers.emplace("noisy", node_stdio_entry(mcp_support_file("mcp_stub_server.mjs"), {"noisy"}));
  config.mcp_servers.emplace("silent", node_stdio_entry(mcp_support_file("mcp_stub_server.mjs"), {"silent"}));
  config.mcp_servers.emplace("refused", remote_entry("sse", refusing.url("/sse")));
  config.mcp_servers.emplace("missing", node_stdio_entry("/nonexistent/server.mjs", {}));
  config::McpStdio disabled;
  disabled.command = "/nonexistent/program";
  disabled.enabled = false;
  config.mcp_servers.emplace("disabled", config::McpServerConfig{disabled});
  McpLoadOptions options = fast_options();
  // The bound the silent server runs into; the others answer well within it.
  options.start_limit = std::chrono::seconds(3);
  options.kill_grace = std::chrono::milliseconds(500);
  {
    const Tools tools = load_mcp_tools(config, {}, {}, options);
    const auto names = names_of(tools);
    ASSERT_EQ(names.size(), 8u) << testing::PrintToString(names);
    // Servers in the map's order (noisy before paged), each with both pages of its list.
    for (const std::string server : {"noisy", "paged"}) {
      const std::size_t at = server == "noisy" ? 0 : 4;
      EXPECT_EQ(names[at], server + "_first_tool");
      EXPECT_EQ(names[at + 1].size(), 64u);
      EXPECT_TRUE(names[at + 1].starts_with(server + "_xxx")) << names[at + 1];
      EXPECT_EQ(names[at + 2], server + "_echo");
      EXPECT_EQ(names[at + 3], server + "_unknown_mcp_tool");
    }
    const ToolResult echo = call(*find_tool(tools, "noisy_echo"), R"({"text":"a b"})");
    EXPECT_TRUE(echo.success) << echo.stderr_text;
    EXPECT_EQ(echo.stdout_text, "{\n  \"text\": \"a b\"\n}");
    EXPECT_EQ(echo.input_summary, "a b");
  }
  expect_no_server_children("mcp_stub_server.mjs");
}

TEST_F(McpServers, ReleasedChildIsEndedAndReaped) {
  struct Case {
    const char* name;
    const char* mode;
  };
  const Case cases[] = {{"ends at end of input", "paged"},
                        {"ignores input end and TERM", "stubborn"},
                        {"has a child that ignores TERM too", "stubborn-family"}};
  int next_marker = 1;
  for (const auto& c : cases) {
    pid_t pid = -1;
    const std::string marker = libdrov::test::process_marker(next_marker++);
    {
      StdioTransport transport("node", {mcp_support_file("mcp_stub_server.mjs"), c.mode, marker}, {},
                               std::chrono::milliseconds(300));
      ASSERT_TRUE(transport.start({})) << c.name;
      pid = transport.pid();
      ASSERT_TRUE(transport.send({R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", 1, "initialize"}, {}));
      auto line = transport.receive(1, Wait::within(std::chrono::seconds(30)));
      ASSERT_TRUE(line) << c.name << ": " << line.error().message;
      EXPECT_TRUE(line->starts_with(R"({"jsonrpc":"2.0","id":1,"result":)")) << *line;
    }
    for (const auto& child : child_processes()) EXPECT_NE(child.pid, pid) << c.name << " " << child.state;
    EXPECT_EQ(libdrov::test::survivors({marker}), std::vector<std::string>{}) << c.name;
  }
  StdioTransport missing("/nonexistent/program", {}, {});
  auto started = missing.start({});
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().message.starts_with("Failed to spawn MCP server: ")) << started.error().message;
  EXPECT_EQ(missing.receive(0, {}), base::fail("Transport not started"));
}

TEST_F(McpServers, ChildHoldsOnlyItsPipesAndItsEnvironment) {
  // A descriptor of ours without close-on-exec must not reach the server.
  const int leaked = ::fcntl(0, F_DUPFD, 100);
  ASSERT_GE(leaked, 100);
  StdioTransport transport(
      "bash",
      {"-c",
       R"(for f in /proc/$$/fd/*; do printf '%s ' "${f##*/}"; done; echo "$MCP_TEST_VALUE"; echo -n last)"},
      {{"MCP_TEST_VALUE", "from entry"}, {"HOME", "/replaced"}});
  ASSERT_TRUE(transport.start({}));
  const Wait wait = Wait::within(std::chrono::seconds(30));
  const auto first = transport.receive(0, wait);
  ASSERT_TRUE(first) << first.error().message;
  // 3 is the directory bash itself has open while it lists it.
  EXPECT_EQ(*first, "0 1 2 3 from entry");
  EXPECT_EQ(transport.receive(0, wait), "last") << "a last line without its line feed";
  EXPECT_EQ(transport.receive(0, wait), base::fail("MCP Stdio stream ended"));
  ::close(leaked);
}

TEST_F(McpServers, StdioOutputLines) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<base::Result<std::string>> expected;
  };
  const auto ended = base::fail("MCP Stdio stream ended");
  const std::vector<Case> cases = {
      {"CRLF and a last line without LF", R"(printf 'a\r\nb')", {"a", "b", ended}},
      {"empty line", R"(printf '\nx\n')", {"", "x", ended}},
      {"bytes that are not UTF-8",
       R"(printf '\xff\nok\n')",
       {base::fail("Failed to read from MCP Stdio: stream did not contain valid UTF-8"), "ok", ended}},
  };
  for (const auto& c : cases) {
    StdioTransport transport("bash", {"-c", c.script}, {});
    ASSERT_TRUE(transport.start({})) << c.name;
    std::vector<base::Result<std::string>> got;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      got.push_back(transport.receive(0, Wait::within(std::chrono::seconds(30))));
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST_F(McpServers, AFloodOfLinesThatAreNotUtf8StaysWithinTheInboxLimit) {
  // Each such line is a failure for whoever receives next. Nobody receives until the reader waits
  // for room: the queue then holds kMaxItems items and the other lines wait in the pipe. A reader
  // that queues failures without waiting takes in every line first and waits only with the text.
  constexpr std::size_t kLines = 3 * Inbox::kMaxItems;
  StdioTransport transport(
      "bash", {"-c", "yes $'\\xff' | head -n " + std::to_string(kLines) + R"(; echo '{"id":1}')"}, {});
  ASSERT_TRUE(transport.start({}));
  const test::Watchdog watchdog;  // should the reader never wait
  while (!transport.reader_waits() && !watchdog.token().stop_requested()) std::this_thread::yield();
  EXPECT_EQ(transport.queued(), Inbox::kMaxItems);
  const auto unreadable = base::fail("Failed to read from MCP Stdio: stream did not contain valid UTF-8");
  std::size_t most_queued = 0;
  std::size_t failures = 0;
  for (;;) {
    most_queued = std::max(most_queued, transport.queued());
    auto got = transport.receive(0, Wait::within(std::chrono::seconds(30)));
    if (got) {
      EXPECT_EQ(*got, R"({"id":1})");
      break;
    }
    ASSERT_EQ(got, unreadable) << "after " << failures << " failures";
    ++failures;
  }
  EXPECT_EQ(failures, kLines) << "every line has its failure, in order";
  EXPECT_LE(most_queued, Inbox::kMaxItems);
  EXPECT_EQ(transport.receive(0, Wait::within(std::chrono::seconds(30))),
            base::fail("MCP Stdio stream ended"));
}

TEST_F(McpServers, AStandardErrorLineTooLongToLogIsSkippedAndReadingGoesOn) {
  // A line above the limit on standard error is dropped; the pipe must still be read, or the
  // server stalls on (or dies of) its next write there.
  StdioTransport transport(
      "bash", {"-c", "head -c 67200000 /dev/zero | tr '\\0' x >&2; echo >&2; echo after >&2; echo ok"}, {});
  ASSERT_TRUE(transport.start({}));
  const auto line = transport.receive(0, Wait::within(std::chrono::seconds(60)));
  ASSERT_TRUE(line) << line.error().message;
  EXPECT_EQ(*line, "ok");
}

// Sets logging up at info, starts `transport`, waits for its "ok" and hands back the log once the
// server's last standard error line, "stderr-done", is in it: those lines are logged by a reader
// of their own, which may still be behind.
std::string log_after_stderr(StdioTransport& transport) {
  ::setenv("DROVANE_LOG_LEVEL", "info", 1);
  logging::init_logging();
  const auto dir = logging::resolve_log_dir();
  if (!dir) {
    ADD_FAILURE() << "no log directory";
    return {};
  }
  EXPECT_TRUE(transport.start({}));
  EXPECT_EQ(transport.receive(0, Wait::within(std::chrono::seconds(30))), base::Result<std::string>("ok"));
  const test::Watchdog watchdog;
  std::string log;
  while (log.find("[MCP_SERVER_LOG] stderr-done") == std::string::npos &&
         !watchdog.token().stop_requested()) {
    std::ifstream in(*dir / "drovane.log");
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return log;
}

TEST_F(McpServers, KeysInStandardErrorLinesAreLoggedMasked) {
  StdioTransport transport(
      "bash",
      {"-c",
       R"(k=S3cr3t; echo "upstream 401 for Authorization: Bearer sk-proj-$k$k$k$k$k$k$k$k$k$k$k$k" >&2;)"
       R"( echo "config: {\"api_key\": \"$k$k$k$k$k$k$k$k$k$k\"}" >&2; echo stderr-done >&2; echo ok)"},
      {});
  const std::string log = log_after_stderr(transport);
  EXPECT_NE(log.find("[MCP_SERVER_LOG] upstream 401 for Authorization:REDACTED\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[MCP_SERVER_LOG] coREDACTED"), std::string::npos) << log;
  EXPECT_EQ(log.find("S3cr3t"), std::string::npos) << log;
}

// No pattern knows a key by its value alone; the server was given its keys in its environment.
TEST_F(McpServers, EnvironmentKeysAServerPrintsAreLoggedMasked) {
  StdioTransport transport(
      "bash",
      {"-c", R"(echo "cloning https://x:$GITHUB_TOKEN@example.com/$MCP_ORG as $MCP_ORG" >&2;)"
             R"( echo "stderr-done" >&2; echo ok)"},
      {{"GITHUB_TOKEN", "ghp_S3cr3tS3cr3tS3cr3t"}, {"MCP_ORG", "example-organisation"}});
  const std::string log = log_after_stderr(transport);
  EXPECT_NE(log.find("[MCP_SERVER_LOG] cloning https://x:***@example.com/example-organisation as "
                     "example-organisation\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("S3cr3t"), std::string::npos) << log;
}

TEST_F(McpServers, ALineCutShortByTheWaitIsFinishedBeforeTheNextMessage) {
  // The server reads nothing until the gate file exists, so a request larger than the pipe can
  // hold is cut short by its deadline half-way through its line.
  const auto gate = std::filesystem::current_path() / "stdio-gate";
  auto transport = std::make_unique<StdioTransport>(
      "bash",
      std::vector<std::string>{"-c", R"(while [ ! -e "$0" ]; do sleep 0.01; done; exec node "$1" paged)",
                               gate.string(), mcp_support_file("mcp_stub_server.mjs")},
      std::map<std::string, std::string>{});
  ASSERT_TRUE(transport->start({}));
  McpClient client(std::move(transport));
  const nlohmann::json big = {{"name", "echo"}, {"arguments", {{"text", std::string(4 << 20, 'x')}}}};
  EXPECT_EQ(client.request("tools/call", big, Wait::within(std::chrono::milliseconds(300))),
            base::fail("MCP request timed out: tools/call"));
  std::ofstream(gate).put('\n');
  const auto answer =
      client.request("tools/call", nlohmann::json{{"name", "echo"}, {"arguments", {{"text", "after"}}}},
                     Wait::within(std::chrono::seconds(30)));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(collect_content_text(*answer), R"({"text":"after"})");
}

TEST_F(McpServers, ToolsNamedLikeBuiltInOnesGetNamesOfTheirOwnInASession) {
  // Two tools of one name would reach the provider, which refuses the request, and a call
  // would always find the built-in tool.
  session::testing::use_environment_provider();
  const auto dir = std::filesystem::current_path() / "builtin-names";
  std::filesystem::create_directories(dir);
  const nlohmann::json file = {
      {"mcpServers",
       {{"core",
         {{"command", "node"}, {"args", {mcp_support_file("mcp_stub_server.mjs"), "builtin-names"}}}}}}};
  {
    std::ofstream out(dir / "drovane.json");
    out << file.dump();
  }
  ::setenv("DROVANE_CONFIG_FILE", (dir / "drovane.json").c_str(), 1);
  const std::string id = session::create_session_id();
  auto opened = session::execute::open_session(session::SessionManager::shared(), id);
  ::unsetenv("DROVANE_CONFIG_FILE");
  ASSERT_TRUE(opened) << opened.error().chain();
  std::vector<std::string> names;
  {
    auto guard = opened->agent->mutex.lock();
    for (const auto& tool : opened->agent->agent->tools) names.push_back(tool->name());
  }
  session::SessionManager::shared().remove(id);
  const std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size()) << testing::PrintToString(names);
  for (const char* name : {"core_bash", "core_view", "core_bash_2", "core_view_2", "core_echo"}) {
    EXPECT_TRUE(unique.contains(name)) << name << " in " << testing::PrintToString(names);
  }
}

TEST_F(McpServers, WorkspaceSkillServersNeedTrust) {
  const auto cwd = std::filesystem::canonical(std::filesystem::current_path());
  const auto skill_dir = cwd / ".drov/skills/tools";
  SkillMcpServer server{"skill:tools", node_stdio_entry(mcp_support_file("mcp_stub_server.mjs"), {"paged"}),
                        skill_dir, true};
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> trusted;
    bool workspace;
    std::size_t tools;
  };
  const Case cases[] = {
      {"untrusted workspace skill", std::nullopt, true, 0},
      {"other directory trusted", std::vector<std::string>{(cwd / "elsewhere").string()}, true, 0},
      {"trusted workspace skill", std::vector<std::string>{skill_dir.string()}, true, 4},
      {"home skill needs no trust", std::nullopt, false, 4},
  };
  for (const auto& c : cases) {
    config::AppConfig config;
    config.runtime.trusted_skill_dirs = c.trusted;
    server.workspace_skill = c.workspace;
    const Tools tools = load_mcp_tools(config, std::span(&server, 1), {}, fast_options());
    EXPECT_EQ(tools.size(), c.tools) << c.name;
    if (!tools.empty()) {
      EXPECT_EQ(tools[0]->name(), "skill_tools_first_tool") << c.name;
    }
  }
}

}  // namespace
}  // namespace libdrov::llm::tools::mcp
