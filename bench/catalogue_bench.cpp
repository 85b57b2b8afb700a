// Model lookups after the one-time build: an identifier, a related name, a provider-qualified name
// and an unknown name, and the chunk limit of a qualified name.
#include <benchmark/benchmark.h>

#include <string_view>

#include "catalogue/config_llm_model.h"
#include "config/masking.h"

namespace {

void BM_ResolveModelInfo(benchmark::State& state, std::string_view name) {
  benchmark::DoNotOptimize(libdrov::catalogue::resolve_model_info(name));
  for (auto _ : state) benchmark::DoNotOptimize(libdrov::catalogue::resolve_model_info(name));
}
BENCHMARK_CAPTURE(BM_ResolveModelInfo, id, std::string_view(" GPT-4o "));
BENCHMARK_CAPTURE(BM_ResolveModelInfo, related, std::string_view("openai/gpt-5.4"));
BENCHMARK_CAPTURE(BM_ResolveModelInfo, qualified, std::string_view("openrouter:openai/gpt-5.4"));
BENCHMARK_CAPTURE(BM_ResolveModelInfo, unknown, std::string_view("no-such-model"));

void BM_ToolChunkLimit(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(libdrov::catalogue::tool_chunk_limit("anthropic-env:claude-opus-4.5"));
}
BENCHMARK(BM_ToolChunkLimit);

void BM_MaskUrlQuery(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(libdrov::config::mask_url_query(
        "https://u:p@mcp.example/sse?client=a&access_token=0123456789abcdefWXYZ&v=2"));
  }
}
BENCHMARK(BM_MaskUrlQuery);

}  // namespace
