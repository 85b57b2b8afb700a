// The agent's own work per round with a 5 MB history: request building, the input estimate, the
// history copy handed to the provider, folding a round's chunks into the response with token
// bookkeeping, the tool-call list, one tool call on the blocking pool and the history update
// (BM_AgentRoundOwnWork, the figure that excludes the server). BM_AgentTurnLoopback runs whole
// turns of 100 rounds (the round limit) against a loopback chat-completions server, two
// iterations making 200 rounds; its time per round includes HTTP and the server.
// BM_AgentRequestBody is the chat-completions client's share: the 5 MB request body of a round.
// BM_AgentHugeToolArguments is a turn whose model sends 100 MB of tool arguments: how long until
// they are refused, and how much memory the turn takes on the way.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/clock.h"
#include "llm/agents/history.h"
#include "llm/agents/model_stream.h"
#include "llm/agents/round_sink.h"
#include "llm/agents/run_tokens.h"
#include "llm/agents/token_estimate.h"
#include "llm/agents/tool_calls.h"
#include "llm/agents/turn_loop.h"
#include "llm/models/client/openai_request.h"
#include "llm/models/client/openai_wire.h"
#include "llm/models/provider_resolve.h"

namespace {

using namespace libdrov::llm;
using nlohmann::json;

class EchoTool final : public tools::Tool {
 public:
  std::string name() const override { return "echo"; }
  std::string description() const override { return "echo"; }
  tools::ToolKind kind() const override { return tools::ToolKind::Read; }
  tools::ToolOperation operation() const override { return tools::ToolOperation::Explored; }
  std::string key_path(std::string_view, bool) const override { return "*"; }
  json definition() const override { return tools::tool_definition("echo", "echo", {{"type", "object"}}); }
  std::unique_ptr<tools::Tool> clone_box() const override { return std::make_unique<EchoTool>(); }

 private:
  tools::ToolResult run(const tools::ToolCall& call) override {
    tools::ToolResult r;
    r.success = true;
    r.executed = true;
    r.stdout_text = std::string(call.raw_args);
    return r;
  }
};

// About 5 MB in 1,000 messages: user questions, assistant answers with a call, tool outputs.
std::vector<models::OpenAiMessage> five_megabyte_history() {
  std::vector<models::OpenAiMessage> h;
  const std::string block(1'650, 'x');
  for (int i = 0; i < 333; ++i) {
    h.push_back({models::OpenAiRole::User, "question " + std::to_string(i) + " " + block, {}, {}, {}});
    h.push_back({models::OpenAiRole::Assistant,
                 "answer " + block,
                 "reasoning " + block,
                 std::vector<models::OpenAiToolCall>{{"c" + std::to_string(i), "echo", {{"n", i}}}},
                 {}});
    h.push_back({models::OpenAiRole::Tool, "output " + block, {}, {}, "c" + std::to_string(i)});
  }
  h.push_back({models::OpenAiRole::User, "go on", {}, {}, {}});
  return h;
}

std::vector<json> round_chunks(int round) {
  std::vector<json> out;
  for (int i = 0; i < 20; ++i) {
    out.push_back(
        {{"id", "r"},
         {"choices", {{{"index", 0}, {"delta", {{"content", "word " + std::to_string(i) + " "}}}}}}});
  }
  out.push_back(
      {{"choices",
        {{{"index", 0},
          {"delta",
           {{"tool_calls",
             {{{"index", 0},
               {"function",
                {{"name", "echo"}, {"arguments", "{\"n\":" + std::to_string(round) + "}"}}}}}}}}}}}});
  out.push_back({{"choices", {{{"index", 0}, {"delta", json::object()}, {"finish_reason", "tool_calls"}}}},
                 {"usage", {{"prompt_tokens", 1'000'000}, {"completion_tokens", 60}}}});
  return out;
}

agents::Agent bench_agent() {
  agents::Agent agent = agents::make_agent("bench-session", "bench-device");
  agent.provider.provider_id = "openai-compatible";
  agent.provider.model = "bench-model";
  agent.provider.system_prompt = "You are a benchmark.";
  agent.tools.push_back(std::make_unique<EchoTool>());
  agent.history = five_megabyte_history();
  return agent;
}

void use_temporary_home() {
  static const bool done = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "drovane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) ::setenv("HOME", pattern.c_str(), 1);
    return true;
  }();
  (void)done;
}

void BM_AgentRoundOwnWork(benchmark::State& state) {
  agents::Agent agent = bench_agent();
  const auto defs = *agents::build_tool_definitions(agent);
  libdrov::llm::agents::RunTokenAccounting tokens(libdrov::base::runtime::steady_clock());
  agents::RequestEstimator estimator(defs);
  const agents::EventCallback callback =
      std::make_shared<const std::function<void(const agents::AgentEvent&)>>(
          [](const agents::AgentEvent& e) { benchmark::DoNotOptimize(&e); });
  std::vector<std::vector<models::ChatChunk>> chunks;
  for (int i = 0; i < 8; ++i) {
    std::vector<models::ChatChunk>& typed = chunks.emplace_back();
    for (const json& c : round_chunks(i)) typed.push_back(models::chunk_from_json(c));
  }
  std::vector<agents::ToolCallRecord> records;
  int round = 0;
  for (auto _ : state) {
    tokens.round_start(estimator.estimate(agent), agent.session_tokens, callback);
    std::vector<models::OpenAiMessage> sent = agent.history;  // what stream_chat receives
    benchmark::DoNotOptimize(sent.data());
    agents::RoundSink sink(tokens, agent.session_tokens, callback);
    agents::ModelResponse response;
    for (const auto& c : chunks[round % chunks.size()]) agents::apply_chunk(response, c, sink);
    agents::extract_embedded_tool_calls(response);
    const auto calls = agents::collect_tool_calls(response.tool_calls);
    agent.history.push_back(
        {models::OpenAiRole::Assistant, response.content, {}, agents::to_openai_tool_calls(calls), {}});
    sink.close_stages(response);
    for (const auto& call : calls) agents::execute_tool_call(agent, call, {}, records);
    records.clear();
    ++round;
  }
}
// One iteration is one round: the reported time is the time per round.
BENCHMARK(BM_AgentRoundOwnWork)->Unit(benchmark::kMillisecond);

// What the chat-completions client adds per round before the bytes leave: fitting the 5 MB
// history to the protocol and writing the request body.
void BM_AgentRequestBody(benchmark::State& state) {
  agents::Agent agent = bench_agent();
  const auto defs = *agents::build_tool_definitions(agent);
  models::client::ChatCompletionsSettings settings;
  settings.model = "bench-model";
  settings.system_prompt = agent.provider.system_prompt;
  const auto options = models::client::chat_request_options("openai_compatible");
  for (auto _ : state) {
    auto request = models::client::build_chat_request(settings, agent.history, defs, true, options);
    if (!request) state.SkipWithError(request.error().chain().c_str());
    benchmark::DoNotOptimize(models::client::request_body(*request).size());
  }
}
BENCHMARK(BM_AgentRequestBody)->Unit(benchmark::kMillisecond);

// The server-sent events of one round's chunks, closed by [DONE].
std::string sse_body(const std::vector<json>& chunks) {
  std::string body;
  for (const auto& e : chunks) body += "data: " + e.dump() + "\n\n";
  return body + "data: [DONE]\n\n";
}

// A keep-alive HTTP server answering request n (counted from 0) with render(n), a body of
// server-sent events. The body is written as it is, without a copy, so that a benchmark that
// measures the process's memory sees the client's share.
class RoundServer {
 public:
  using Render = std::function<const std::string&(int round)>;
  explicit RoundServer(Render render) : render_(std::move(render)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~RoundServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    for (auto& t : connections_) t.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  void accept_loop() {
    while (!stopping_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      connections_.emplace_back([this, c] { serve(c); });
    }
  }
  void serve(int c) {
    std::string buffer;
    char chunk[1 << 16];
    for (;;) {
      std::size_t head_end;
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::read(c, chunk, sizeof chunk);
        if (n <= 0) return ::close(c), void();
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      std::size_t length = 0;
      const auto at = buffer.find("Content-Length: ");
      if (at != std::string::npos && at < head_end) length = std::stoul(buffer.substr(at + 16));
      while (buffer.size() < head_end + 4 + length) {
        const ssize_t n = ::read(c, chunk, sizeof chunk);
        if (n <= 0) return ::close(c), void();
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      buffer.erase(0, head_end + 4 + length);
      const std::string& body = render_(round_++);
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n";
      if (!write_all(c, head) || !write_all(c, body)) return ::close(c), void();
    }
  }
  static bool write_all(int c, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  Render render_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> round_{0};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

void unset_proxies() {
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    ::unsetenv(name);
  }
}

std::shared_ptr<const models::ProviderHandle> loopback_handle(const RoundServer& server) {
  models::ProviderClientValues v;
  v.provider_id = "openai-compatible";
  v.provider_protocol = "OpenAICompatible";
  v.base_url = server.base_url();
  v.api_key = "sk-bench";
  v.model = "bench-model";
  v.system_prompt = "You are a benchmark.";
  v.output_max_tokens = 4096;
  return std::make_shared<const models::ProviderHandle>(models::create_provider_client(v));
}

void BM_AgentTurnLoopback(benchmark::State& state) {
  use_temporary_home();
  unset_proxies();
  std::string body;
  RoundServer server(
      [&body](int round) -> const std::string& { return body = sse_body(round_chunks(round)); });
  const auto handle = loopback_handle(server);
  std::size_t rounds = 0;
  double wall_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    agents::Agent agent = bench_agent();
    agent.provider.handle = handle;
    // A callback keeps the loop from writing a line break per response to standard output.
    agent.event_callback = std::make_shared<const std::function<void(const agents::AgentEvent&)>>(
        [](const agents::AgentEvent& e) { benchmark::DoNotOptimize(&e); });
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto result = agents::run_agent_loop(agent, {});
    wall_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!result) state.SkipWithError(result.error().chain().c_str());
    rounds += agents::kMaxLoopIterations;
  }
  state.counters["ms_per_round"] = wall_ms / static_cast<double>(rounds);
}
BENCHMARK(BM_AgentTurnLoopback)->Unit(benchmark::kMillisecond)->Iterations(2);

// Kilobytes of a line of /proc/self/status ("VmRSS:", "VmHWM:").
long status_kb(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  }
  return 0;
}

// A turn whose first round brings 100 MB of tool-call arguments in 64 KiB fragments, and whose
// second answers in text: the time of the whole turn, and how far the process's resident memory
// rose above what it held when the turn began (the server's rendered body included in neither).
void BM_AgentHugeToolArguments(benchmark::State& state) {
  use_temporary_home();
  unset_proxies();
  const std::string fragment(64 << 10, 'x');
  std::vector<json> huge;
  huge.push_back({{"choices",
                   {{{"index", 0},
                     {"delta",
                      {{"tool_calls",
                        {{{"index", 0},
                          {"id", "c0"},
                          {"function", {{"name", "core_write"}, {"arguments", "{\"content\":\""}}}}}}}}}}}});
  for (int i = 0; i < 100 * 16; ++i) {
    huge.push_back(
        {{"choices",
          {{{"index", 0},
            {"delta", {{"tool_calls", {{{"index", 0}, {"function", {{"arguments", fragment}}}}}}}}}}}});
  }
  huge.push_back({{"choices", {{{"index", 0}, {"delta", json::object()}, {"finish_reason", "tool_calls"}}}}});
  const std::string huge_body = sse_body(huge);
  const std::string done_body = sse_body(
      {{{"choices", {{{"index", 0}, {"delta", {{"content", "done"}}}, {"finish_reason", "stop"}}}}}});
  std::atomic<int> served{0};
  RoundServer server([&](int) -> const std::string& { return served++ % 2 == 0 ? huge_body : done_body; });
  const auto handle = loopback_handle(server);
  double peak_mb = 0;
  for (auto _ : state) {
    agents::Agent agent = agents::make_agent("bench-session", "bench-device");
    agent.provider.provider_id = "openai-compatible";
    agent.provider.model = "bench-model";
    agent.provider.handle = handle;
    agent.tools.push_back(std::make_unique<EchoTool>());
    agent.history.push_back({models::OpenAiRole::User, "write it", {}, {}, {}});
    agent.event_callback = std::make_shared<const std::function<void(const agents::AgentEvent&)>>(
        [](const agents::AgentEvent& e) { benchmark::DoNotOptimize(&e); });
    std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark restarts from here
    const long before = status_kb("VmRSS:");
    auto result = agents::run_agent_loop(agent, {});
    peak_mb = std::max(peak_mb, static_cast<double>(status_kb("VmHWM:") - before) / 1024.0);
    if (!result) state.SkipWithError(result.error().chain().c_str());
  }
  state.counters["peak_rss_growth_MB"] = peak_mb;
}
BENCHMARK(BM_AgentHugeToolArguments)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
