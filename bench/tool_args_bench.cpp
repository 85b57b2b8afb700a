// Reading the arguments of a large core_write call (about 1 MB of content): clean JSON, JSON with
// raw line breaks that needs the repair pass, and text cut off before its closing brace.
#include <benchmark/benchmark.h>

#include <string>

#include "llm/tools/builtin/tool_args.h"

namespace {

using libdrov::llm::tools::builtin::parse_write_args;

std::string content(bool raw_line_feeds) {
  std::string line = "int value = compute(\\\"x\\\", 42); // Größe 漢字";
  std::string out;
  while (out.size() < (1u << 20)) {
    out += line;
    out += raw_line_feeds ? "\n\t" : "\\n\\t";
  }
  return out;
}

void run(benchmark::State& state, const std::string& args) {
  for (auto _ : state) {
    auto r = parse_write_args(args);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(args.size()));
}

void BM_ParseWriteArgsClean(benchmark::State& state) {
  run(state, "{\"file_path\":\"src/a.cpp\",\"content\":\"" + content(false) + "\"}");
}
void BM_ParseWriteArgsRepaired(benchmark::State& state) {
  run(state, "{\"file_path\":\"src/a.cpp\",\"content\":\"" + content(true) + "\",}");
}
void BM_ParseWriteArgsClosed(benchmark::State& state) {
  run(state, "{\"file_path\":\"src/a.cpp\",\"content\":\"" + content(true) + "\"");
}

BENCHMARK(BM_ParseWriteArgsClean);
BENCHMARK(BM_ParseWriteArgsRepaired);
BENCHMARK(BM_ParseWriteArgsClosed);

}  // namespace
