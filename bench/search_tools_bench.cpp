// core_glob and core_grep beside raw rg on a generated tree of 100,000 files, in the same run:
// rg --files -g against core_glob, rg --json against core_grep (the pattern is rare, so neither
// stops early), and the tools' own searches with rg out of PATH. The ratio of each tool to its
// raw rg line is the figure to watch.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

#include "llm/tools/builtin/core_glob.h"
#include "llm/tools/builtin/core_grep.h"

namespace {

namespace fs = std::filesystem;
using libdrov::llm::tools::builtin::CoreGlobTool;
using libdrov::llm::tools::builtin::CoreGrepTool;

constexpr int kDirs = 100;
constexpr int kFilesPerDir = 1000;

// The tree is built once per process in a temporary directory, which becomes the workspace, and
// removed when the process ends.
struct Tree {
  fs::path root;
  ~Tree() {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(root, ec);
  }
};

const fs::path& tree() {
  static const Tree made = [] {
    const fs::path r = fs::temp_directory_path() / ("drovane-search-bench-" + std::to_string(::getpid()));
    const char* kExt[] = {".rs", ".txt", ".md", ".json"};
    for (int d = 0; d < kDirs; ++d) {
      const fs::path dir = r / ("pkg" + std::to_string(d % 10)) / ("mod" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < kFilesPerDir; ++f) {
        const int n = d * kFilesPerDir + f;
        std::ofstream out(dir / ("file" + std::to_string(f) + kExt[f % 4]));
        out << "line one of " << n << "\nsome ordinary text here\n";
        if (n % 2000 == 0) out << "the rare needle_word\n";
        out << "last line\n";
      }
    }
    fs::current_path(r);
    return Tree{r};
  }();
  return made.root;
}

void shell(benchmark::State& state, const std::string& command) {
  tree();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("rg failed");
  }
}

void BM_RawRgFiles(benchmark::State& state) { shell(state, "rg --files -g '*.rs' . > /dev/null"); }
void BM_CoreGlob(benchmark::State& state) {
  tree();
  CoreGlobTool tool("core_glob", "d", 100);
  for (auto _ : state) benchmark::DoNotOptimize(tool.execute(R"({"pattern":"*.rs"})").serialize());
}
void BM_RawRgJson(benchmark::State& state) { shell(state, "rg --json needle_word . > /dev/null"); }
void BM_CoreGrep(benchmark::State& state) {
  tree();
  CoreGrepTool tool("core_grep", "d", 100);
  for (auto _ : state) benchmark::DoNotOptimize(tool.execute(R"({"pattern":"needle_word"})").serialize());
}

// The own searches, with rg out of reach.
template <typename F>
void without_rg(benchmark::State& state, F body) {
  tree();
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent", 1);
  body(state);
  ::setenv("PATH", saved.c_str(), 1);
}
void BM_CoreGlobWalk(benchmark::State& state) {
  without_rg(state, [](benchmark::State& s) {
    CoreGlobTool tool("core_glob", "d", 100);
    for (auto _ : s) benchmark::DoNotOptimize(tool.execute(R"({"pattern":"*.rs"})").serialize());
  });
}
void BM_CoreGrepNative(benchmark::State& state) {
  without_rg(state, [](benchmark::State& s) {
    CoreGrepTool tool("core_grep", "d", 100);
    for (auto _ : s) benchmark::DoNotOptimize(tool.execute(R"({"pattern":"needle_word"})").serialize());
  });
}

BENCHMARK(BM_RawRgFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CoreGlob)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawRgJson)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CoreGrep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CoreGlobWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CoreGrepNative)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
