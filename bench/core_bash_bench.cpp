// `true` through core_bash (policy, bash -n check, persistent shell) beside a fresh `bash -c true`
// and beside the persistent shell alone, and the command splitter on a long compound line.
#include <benchmark/benchmark.h>

#include <string>

#include "base/process/child_process.h"
#include "llm/tools/builtin/bash_command_split.h"
#include "llm/tools/builtin/bash_process.h"
#include "llm/tools/builtin/core_bash.h"
#include "llm/tools/builtin/persistent_shell.h"

namespace {

using namespace libdrov::llm::tools::builtin;

// One tool object and one session_id serve every iteration. Turning the result into text is part
// of the measured time.
void BM_CoreBashToolTrue(benchmark::State& state) {
  CoreBashTool tool(libdrov::config::sections::ToolBashConfig{});
  const std::string args = R"({"command":"true","session_id":"bench"})";
  for (auto _ : state) {
    auto r = tool.execute(args).serialize();
    benchmark::DoNotOptimize(r);
  }
}

void BM_PersistentShellTrue(benchmark::State& state) {
  // Started once ahead of the loop, so the cost of launching bash stays out of the figure and only
  // the exchange with a running shell is timed.
  auto shell = PersistentShell::start("");
  if (!shell) {
    state.SkipWithError("bash did not start");
    return;
  }
  for (auto _ : state) {
    auto r = (*shell)->exec("true", std::nullopt, ShellLimits{}, {});
    benchmark::DoNotOptimize(r);
  }
}

void BM_FreshBashDashCTrue(benchmark::State& state) {
  for (auto _ : state) {
    // Request, launch and wait are all inside the loop, so each iteration pays for a new process,
    // unlike the persistent shell above.
    libdrov::base::process::ChildRequest request;
    request.argv = {"bash", "-c", "true"};
    auto child = libdrov::base::process::ChildProcess::start(request);
    if (!child) {
      state.SkipWithError("bash did not start");
      return;
    }
    benchmark::DoNotOptimize(child->wait({}));
  }
}

void BM_BashSyntaxCheck(benchmark::State& state) {
  for (auto _ : state) {
    auto r = bash_syntax_check("true", {});
    benchmark::DoNotOptimize(r);
  }
}

void BM_ShellCommandWords(benchmark::State& state) {
  std::string line;
  // Each repetition has 52 bytes, with a quoted command substitution, a pipe and a trailing &&.
  // The final "echo done" gives the last && its right-hand side, for 10,409 bytes in all.
  for (int k = 0; k < 200; ++k) line += "env A=1 timeout 5 grep -r \"x $(date)\" src | sort && ";
  line += "echo done";
  for (auto _ : state) {
    auto words = shell_command_words(line);
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(line.size()));
}

}  // namespace

// Without UseRealTime the library picks the iteration count from the CPU time of the benchmark
// thread; time spent waiting for bash shows up in the wall-time column.
BENCHMARK(BM_CoreBashToolTrue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PersistentShellTrue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshBashDashCTrue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BashSyntaxCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellCommandWords)->Unit(benchmark::kMicrosecond);
