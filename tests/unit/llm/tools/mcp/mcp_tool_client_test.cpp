/*
 * Drives an McpClient and an McpToolAdapter with no process or socket behind them. A scripted
 * transport pushes canned server texts into an inbox when a message with a matching method is
 * sent, and the client then pops them as if a server had spoken. Results are compared as values
 * and the recorded sent texts as exact strings, so both directions of the protocol are pinned. The
 * adapter tests work one layer up, from argument text to a ToolResult.
 */
#include "llm/tools/mcp/mcp_tool_client.h"

#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "llm/tools/call_stop.h"
#include "llm/tools/mcp/mcp_tool_adapter.h"
#include "llm/tools/tool_result.h"
#include "support/stepping_clock.h"

namespace libdrov::llm::tools::mcp {
namespace {

// A transport whose server is the test: texts pushed into its inbox are what the server says,
// and every sent text is kept.
class ScriptedTransport final : public McpTransport {
 public:
  // Held by shared_ptr from both the transport and the fixture. The client owns the transport
  // through a unique_ptr, so this is the handle left to a test for scripting the server and
  // reading what was sent.
  struct Shared {
    Inbox inbox;
    std::mutex mutex;
    std::vector<std::string> sent;       // guarded by mutex
    std::vector<std::string> endpoints;  // guarded by mutex
    // Answers to push when a message with this method is sent: {method, texts}.
    std::vector<std::pair<std::string, std::vector<std::string>>> replies;
  };
  explicit ScriptedTransport(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  base::Result<void> start(const Wait&) override { return {}; }
  // Records the text, then plays the first reply entry whose method matches and which still has
  // texts. Clearing the texts makes an entry good for one send, so a repeated method needs a
  // second entry; a message without an entry is just recorded.
  base::Result<void> send(const OutgoingMessage& message, const Wait&) override {
    std::lock_guard lock(shared_->mutex);
    shared_->sent.push_back(message.text);
    for (auto& [method, texts] : shared_->replies) {
      if (method != message.method || texts.empty()) continue;
      for (auto& text : texts) shared_->inbox.push(text);
      texts.clear();
      break;
    }
    return {};
  }
  // Hands the id and the wait to the inbox unchanged, so the deadline, stop and per-id failure
  // cases below exercise Inbox together with the client.
  base::Result<std::string> receive(std::uint64_t id, const Wait& wait) override {
    return shared_->inbox.pop(id, wait);
  }
  void close() override {}
  void set_endpoint(std::string endpoint) override {
    std::lock_guard lock(shared_->mutex);
    shared_->endpoints.push_back(std::move(endpoint));
  }

 private:
  std::shared_ptr<Shared> shared_;
};

struct Fixture {
  std::shared_ptr<ScriptedTransport::Shared> shared = std::make_shared<ScriptedTransport::Shared>();
  std::shared_ptr<McpClient> client =
      std::make_shared<McpClient>(std::make_unique<ScriptedTransport>(shared), "/work space");
};

// Used where the inbox already holds the answer, or its end, by the time the client reads, so the
// wait has nothing to block on.
const Wait kForever{};

// All texts of a case arrive on the first send, and the client must pop past those that are not
// its answer. Ids are compared with their JSON type: the text "1" does not match the number 1, so
// the first case returns {"x":1} and not {"x":0}.
TEST(McpClient, AnswersAreMatchedByIdAndServerMessagesHandled) {
  struct Case {
    const char* name;
    std::vector<std::string> server_says;
    base::Result<nlohmann::json> expected;
    std::vector<std::string> answers_sent;  // what the client sent after its request
  };
  // In the last case the server's own request carries id 1, the same as the pending one; its
  // method is what marks it as a request. It is answered under that id, and ping gets error -32601
  // under its text id "p".
  const std::vector<Case> cases = {
      {"notification and text id skipped",
       {R"({"jsonrpc":"2.0","method":"notifications/message"})",
        R"({"jsonrpc":"2.0","id":"1","result":{"x":0}})", R"({"jsonrpc":"2.0","id":1,"result":{"x":1}})"},
       nlohmann::json{{"x", 1}},
       {}},
      {"error answer",
       {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})"},
       base::fail("MCP Error -32601: Method not found"),
       {}},
      {"answer without result", {R"({"jsonrpc":"2.0","id":1})"}, nlohmann::json(), {}},
      {"answer without jsonrpc skipped",
       {R"({"id":1,"result":1})", R"({"jsonrpc":"2.0","id":1,"result":2})"},
       nlohmann::json(2),
       {}},
      {"server requests answered, never taken for the answer",
       {R"({"jsonrpc":"2.0","id":1,"method":"roots/list"})", R"({"jsonrpc":"2.0","id":"p","method":"ping"})",
        R"({"jsonrpc":"2.0","id":1,"result":"done"})"},
       nlohmann::json("done"),
       {R"({"jsonrpc":"2.0","id":1,"result":{"roots":[{"name":"work space","uri":"file:///work%20space"}]}})",
        R"({"jsonrpc":"2.0","id":"p","error":{"code":-32601,"message":"Method not found"}})"}},
  };
  // A new client per case restarts the ids, so the request goes out as id 1, the id the scripted
  // answers use.
  for (const auto& c : cases) {
    Fixture f;
    f.shared->replies = {{"tools/list", c.server_says}};
    const auto got = f.client->request("tools/list", std::nullopt, kForever);
    EXPECT_EQ(got, c.expected) << c.name;
    std::vector<std::string> expected_sent = {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"};
    expected_sent.insert(expected_sent.end(), c.answers_sent.begin(), c.answers_sent.end());
    EXPECT_EQ(f.shared->sent, expected_sent) << c.name;
  }
}

// Params given as nullopt leave the key out of the message, while an empty object is sent as
// "params":{}. The notification carries no id and uses none up, so the request after it gets 2.
TEST(McpClient, IdsCountFromOneAndNotificationsLeaveThemAlone) {
  Fixture f;
  f.shared->replies = {{"initialize", {R"({"jsonrpc":"2.0","id":1,"result":{}})"}},
                       {"tools/list", {R"({"jsonrpc":"2.0","id":2,"result":{}})"}}};
  ASSERT_TRUE(f.client->request("initialize", nlohmann::json::object(), kForever));
  ASSERT_TRUE(f.client->notify(std::nullopt, kForever));
  ASSERT_TRUE(f.client->request("tools/list", std::nullopt, kForever));
  EXPECT_EQ(f.shared->sent,
            (std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})",
                                      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                                      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"}));
}

TEST(McpClient, EndpointMarkersStreamEndsAndBoundedWaits) {
  {
    Fixture f;
    // The marker travels through the inbox like any text. The client strips the prefix and the
    // blanks around the rest, passes /message?s=1 to set_endpoint and goes on waiting for its
    // answer.
    f.shared->replies = {
        {"tools/list",
         {std::string(kEndpointMarker) + "  /message?s=1 \t", R"({"jsonrpc":"2.0","id":1,"result":3})"}}};
    EXPECT_EQ(f.client->request("tools/list", std::nullopt, kForever), nlohmann::json(3));
    EXPECT_EQ(f.shared->endpoints, std::vector<std::string>{"/message?s=1"});
  }
  {
    Fixture f;
    // A finished inbox makes the read fail with the stored error instead of waiting, and the
    // client returns that text unchanged.
    f.shared->inbox.finish(base::Error("MCP Stdio stream ended"));
    EXPECT_EQ(f.client->request("tools/list", std::nullopt, kForever), base::fail("MCP Stdio stream ended"));
  }
  {
    // A request that runs out gives up the lock; its late answer is skipped by the next request.
    Fixture f;
    // This deadline has passed by the time the inbox is asked, and no reply is scripted. The
    // request still uses up id 1, which is why the next one is answered as id 2.
    const Wait expired{Clock::now(), {}};
    EXPECT_EQ(f.client->request("tools/call", std::nullopt, expired),
              base::fail("MCP request timed out: tools/call"));
    f.shared->inbox.push(R"({"jsonrpc":"2.0","id":1,"result":"late"})");
    f.shared->inbox.push(R"({"jsonrpc":"2.0","id":2,"result":"fresh"})");
    EXPECT_EQ(f.client->request("tools/call", std::nullopt, kForever), nlohmann::json("fresh"));
    std::stop_source stop;
    stop.request_stop();
    // The token is stopped before the request begins and the deadline is the maximum, so the stop
    // alone ends it, and the text says cancelled rather than timed out.
    EXPECT_EQ(f.client->request("tools/call", std::nullopt, Wait{Clock::time_point::max(), stop.get_token()}),
              base::fail("MCP request cancelled: tools/call"));
  }
  {
    // A failure meant for an abandoned request does not reach the next one.
    Fixture f;
    // The 7 is the id of the request the failure belongs to. The client waits for id 1, so the
    // failure is passed over and the scripted answer is returned.
    f.shared->inbox.push_failure(base::Error("MCP request failed: old"), 7);
    f.shared->replies = {{"tools/list", {R"({"jsonrpc":"2.0","id":1,"result":1})"}}};
    EXPECT_EQ(f.client->request("tools/list", std::nullopt, kForever), nlohmann::json(1));
  }
}

// Takes each call through execute, serialize and parse_tool_result, so the comparison covers the
// serialized form as well as the mapping from the server's answer.
TEST(McpToolAdapter, ResultForms) {
  struct Case {
    const char* name;
    const char* args;
    std::vector<std::string> server_says;
    ToolResult expected;  // response_summary and data.response_summary are the elapsed time
  };
  // The flag executed is true in each expectation, even where the arguments fail to parse and
  // nothing is sent.
  auto base_result = [](bool success) {
    ToolResult r;
    r.tool_name = "srv_echo";
    r.kind = ToolKind::Mcp;
    r.operation = ToolOperation::Mcp;
    r.success = success;
    r.executed = true;
    return r;
  };
  // The server's text " Echo: hi " is expected trimmed, and the input summary is the value of the
  // text argument.
  auto ok = base_result(true);
  ok.input_summary = "hi there";
  ok.output_summary = "Echo: hi";
  ok.stdout_text = "Echo: hi";
  ok.data = {{"content", "Echo: hi"}, {"is_error", false}, {"tool_name", "srv_echo"}};
  // An isError of true moves the text to stderr_text, while content stays in data. Arguments
  // without a text value, here the array [1], give the input summary "*".
  auto server_error = base_result(false);
  server_error.input_summary = "*";
  server_error.output_summary = "it failed";
  server_error.stderr_text = "it failed";
  server_error.data = {{"content", "it failed"}, {"is_error", true}, {"tool_name", "srv_echo"}};
  // An error answer brings no content, so data lacks that key; the loop below uses its absence to
  // decide where the elapsed time is expected.
  auto request_error = base_result(false);
  request_error.input_summary = "*";
  request_error.output_summary = "no output";
  request_error.stderr_text = "MCP Error -32602: bad args";
  request_error.data = {{"is_error", true}, {"tool_name", "srv_echo"}};
  // The arguments fail in the JSON parser, before there is any input to summarise: the parser's
  // message becomes stderr_text and data is an empty object.
  auto args_error = base_result(false);
  args_error.stderr_text = "EOF while parsing a value at line 1 column 0";
  args_error.data = nlohmann::json::object();
  // An image adds nothing to content, so the call succeeds with an empty one. The isError case
  // shares this expectation because the text "true" is not the boolean true and its content list
  // is empty.
  auto image_only = base_result(true);
  image_only.input_summary = "*";
  image_only.output_summary = "no output";
  image_only.data = {{"content", ""}, {"is_error", false}, {"tool_name", "srv_echo"}};

  const std::vector<Case> cases = {
      {"success",
       R"({"text":"hi there"})",
       {R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":" Echo: hi "}]}})"},
       ok},
      {"server error",
       "[1]",
       {R"({"jsonrpc":"2.0","id":1,"result":{"isError":true,"content":[{"type":"text","text":"it failed"}]}})"},
       server_error},
      {"text isError is no error",
       "{}",
       {R"({"jsonrpc":"2.0","id":1,"result":{"isError":"true","content":[]}})"},
       image_only},
      {"request error",
       "{}",
       {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"bad args"}})"},
       request_error},
      {"invalid arguments never sent", "", {}, args_error},
      {"image only",
       "{}",
       {R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"image","data":"x"}]}})"},
       image_only},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.shared->replies = {{"tools/call", c.server_says}};
    nlohmann::json record{{"name", "srv_echo"}, {"inputSchema", {{"properties", {{"text", {}}}}}}};
    McpToolAdapter adapter(record, "echo", f.client, std::chrono::seconds(30));
    // A fixed step of 1250 ms makes the elapsed time exact, so it can be compared as the text
    // "1.25 s".
    const libdrov::testing::SteppingClock clock(std::chrono::milliseconds(1250));
    auto text = adapter.execute(c.args, clock).serialize();
    ASSERT_TRUE(text) << c.name;
    auto got = parse_tool_result(*text);
    ASSERT_TRUE(got) << c.name;
    ToolResult expected = c.expected;
    expected.response_summary = "1.25 s";
    // The two failures without content carry the time in response_summary alone.
    if (expected.data.contains("content")) expected.data["response_summary"] = "1.25 s";
    EXPECT_EQ(*got, expected) << c.name << "\n" << *text;
    if (std::string_view(c.args).empty()) {
      EXPECT_TRUE(f.shared->sent.empty()) << c.name;
    }
  }
}

TEST(McpToolAdapter, TheCallsStopTokenEndsTheRequest) {
  // A server that never answers: only the call's stop (call_stop.h) ends the request.
  Fixture f;
  McpToolAdapter adapter(nlohmann::json{{"name", "srv_echo"}}, "echo", f.client, std::chrono::seconds(300));
  std::stop_source stop;
  stop.request_stop();
  // The stop reaches execute through this scope and not as an argument, so the scope must be alive
  // during the call. The 300 second limit is too long to be what ends it.
  ToolCallStopScope scope(stop.get_token());
  const ToolResult got = adapter.execute("{}");
  EXPECT_FALSE(got.success);
  EXPECT_EQ(got.stderr_text, "MCP request cancelled: tools/call");
}

// A record without a name gets a fallback name, and a missing description and schema become an
// empty text and an empty object. A schema of an unexpected type is passed on as it is.
TEST(McpToolAdapter, DescriptiveOperations) {
  Fixture f;
  McpToolAdapter bare(nlohmann::json::object(), "x", f.client, std::chrono::seconds(1));
  EXPECT_EQ(bare.name(), "unknown_mcp_tool");
  EXPECT_EQ(bare.description(), "");
  EXPECT_EQ(
      bare.definition(),
      (nlohmann::json{
          {"type", "function"},
          {"function",
           {{"name", "unknown_mcp_tool"}, {"description", ""}, {"parameters", nlohmann::json::object()}}}}));
  McpToolAdapter full(nlohmann::json{{"name", "a"}, {"description", "d"}, {"inputSchema", "odd"}}, "x",
                      f.client, std::chrono::seconds(1));
  EXPECT_EQ(full.definition()["function"]["parameters"], nlohmann::json("odd"));
  // Arguments that are not JSON do not make key_path fail; they give "*".
  EXPECT_EQ(full.key_path("not json", false), "*");
  const auto copy = full.clone_box();
  EXPECT_EQ(copy->name(), "a");
  EXPECT_EQ(copy->kind(), ToolKind::Mcp);
  EXPECT_EQ(copy->operation(), ToolOperation::Mcp);
}

}  // namespace
}  // namespace libdrov::llm::tools::mcp
