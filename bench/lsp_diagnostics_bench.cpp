// core_diagnostics' path for one file with a warm clangd: a 5,000-line C file with 50 errors is
// changed, shown to the server, and the report rendered once the server has published for the
// change. The iteration time is the whole call, from reading the file to the rendered text; the
// counter clangd_publish_ms is clangd's own part of it, from the start of writing the change to
// the arrival of its publication. Skipped when clangd is not on PATH.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "llm/tools/builtin/core_diagnostics.h"
#include "lsp/lsp_manager.h"

namespace {

using namespace libdrov;
namespace fs = std::filesystem;

constexpr int kLines = 5000;
constexpr int kErrors = 50;

// Functions of five lines; every kLines / kErrors lines one returns an undeclared name. `variant`
// changes a comment so that each iteration is a real change.
std::string source(int variant) {
  std::string text = "// variant " + std::to_string(variant) + "\n";
  int line = 1;
  for (int f = 0; line + 5 <= kLines; ++f, line += 5) {
    const bool broken = f % (kLines / 5 / kErrors) == 0;
    text += "int f" + std::to_string(f) + "(int a) {\n";
    text += "  int b = a * " + std::to_string(f) + ";\n";
    text += broken ? "  return b + undeclared_" + std::to_string(f) + ";\n" : "  return b + 1;\n";
    text += "}\n\n";
  }
  while (line++ < kLines) text += "\n";
  return text;
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

void BM_DiagnosticsWarmClangd(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "drovane-lsp-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const fs::path dir = pattern;
  // clang stops at 20 errors unless told otherwise.
  write(dir / "compile_flags.txt", "-xc\n-ferror-limit=0\n");
  const fs::path file = dir / "big.c";
  write(file, source(0));
  config::sections::LspConfig config{true, 60000, {{"clangd", "clangd", {}, {"c"}, {}}}};
  auto manager = lsp::LspManager::start(config, dir.string());
  if (manager->clients().empty()) {
    state.SkipWithError("clangd did not start");
    fs::remove_all(dir);
    return;
  }
  const lsp::LspClient& clangd = *manager->clients().begin()->second;
  const auto warm = manager->get_diagnostics(file.string());
  if (!warm || warm->errors != kErrors) {
    state.SkipWithError(
        ("clangd reported " + std::to_string(warm ? warm->errors : 0) + " errors, not 50").c_str());
    fs::remove_all(dir);
    return;
  }
  int variant = 0;
  double publish_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    write(file, source(++variant));
    state.ResumeTiming();
    const auto report = manager->get_diagnostics(file.string());
    std::string text = report ? llm::tools::builtin::render_diagnostics_report(*report) : "";
    benchmark::DoNotOptimize(text);
    state.PauseTiming();
    if (const auto delay = clangd.publish_delay(file.string())) {
      publish_ms += std::chrono::duration<double, std::milli>(*delay).count();
    }
    state.ResumeTiming();
  }
  state.counters["clangd_publish_ms"] = benchmark::Counter(publish_ms, benchmark::Counter::kAvgIterations);
  manager.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_DiagnosticsWarmClangd)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
