// 200 `echo` calls through an MCP tool adapter, against a server named by the environment:
// DROVANE_BENCH_MCP_TYPE ("stdio", "sse" or "streamableHttp") with DROVANE_BENCH_MCP_TARGET (the
// server's entry script for stdio, run with node; the address otherwise). Skipped without them.
// bench/mcp_echo_bench.mjs starts the servers and runs this beside the SDK's own client.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "llm/tools/mcp/mcp_tool_registry.h"

namespace {

using namespace libdrov;

constexpr int kCalls = 200;

std::optional<config::McpServerConfig> bench_entry() {
  const char* type = std::getenv("DROVANE_BENCH_MCP_TYPE");
  const char* target = std::getenv("DROVANE_BENCH_MCP_TARGET");
  if (type == nullptr || target == nullptr) return std::nullopt;
  const std::string kind = type;
  if (kind == "stdio") {
    config::McpStdio entry;
    entry.command = "node";
    entry.args = {target, "stdio"};
    return config::McpServerConfig{entry};
  }
  if (kind == "sse") {
    config::McpExplicitSse entry;
    entry.mcp_url = target;
    return config::McpServerConfig{config::McpServerConfigExplicit{entry}};
  }
  config::McpExplicitStreamableHttp entry;
  entry.mcp_url = target;
  return config::McpServerConfig{config::McpServerConfigExplicit{entry}};
}

void BM_McpEcho200(benchmark::State& state) {
  auto entry = bench_entry();
  if (!entry) {
    state.SkipWithError("DROVANE_BENCH_MCP_TYPE and DROVANE_BENCH_MCP_TARGET are not set");
    return;
  }
  config::AppConfig config;
  config.mcp_servers.emplace("everything", std::move(*entry));
  const auto tools = llm::tools::mcp::load_mcp_tools(config, {}, {});
  llm::tools::Tool* echo = nullptr;
  for (const auto& tool : tools) {
    if (tool->name() == "everything_echo") echo = tool.get();
  }
  if (echo == nullptr) {
    state.SkipWithError("the server offers no echo tool");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      auto result = echo->execute(R"({"message":"bench"})").serialize();
      benchmark::DoNotOptimize(result);
    }
  }
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(kCalls), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_McpEcho200)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
