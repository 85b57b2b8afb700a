// The default configuration: reading the compiled-in text into an AppConfig, against the copy
// that every load takes of the record parsed once per process.
#include <benchmark/benchmark.h>

#include "catalogue/embedded_texts.h"
#include "config/app_config.h"

namespace {

void BM_AppConfigParseEmbeddedText(benchmark::State& state) {
  const auto text = libdrov::catalogue::embedded_text("Config.toml").value_or("");
  for (auto _ : state) {
    auto config = libdrov::config::app_config_from_toml(text);
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_AppConfigParseEmbeddedText);

void BM_AppConfigEmbeddedCopy(benchmark::State& state) {
  for (auto _ : state) {
    auto config = libdrov::config::embedded_app_config();
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(BM_AppConfigEmbeddedCopy);

}  // namespace
