// What a log record costs: nothing worth noticing before set-up or below the level, and one
// formatted line plus one write(2) when it reaches a file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <spdlog/logger.h>

#include "logging/logging.h"
#include "logging/rolling_file_sink.h"

namespace {

namespace fs = std::filesystem;
using namespace libdrov::logging;

void BM_RecordBeforeSetUp(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) log_info("libdrov::bench", "record {} of {}", ++n, "many");
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_RecordBeforeSetUp);

void BM_SinkWrite(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "drovane-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const fs::path dir = pattern;
  {
    auto sink = RollingFileSink::open({dir / "drovane.log", dir / "archive", "drovane", kRollBytes});
    if (!sink) {
      state.SkipWithError("cannot open the log file");
      return;
    }
    spdlog::logger logger("bench", *sink);
    int n = 0;
    for (auto _ : state) logger.info("record {} of a benchmark run", ++n);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}
BENCHMARK(BM_SinkWrite);

}  // namespace
