// The file tools on their largest inputs: core_edit rewriting a 256 KB file completely (read,
// line diff, write), the line diff alone on the same texts, and core_view of a 100,000-line file.
// Each runs in a private temporary workspace, entered as the current directory.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/diff/line_diff.h"
#include "llm/tools/builtin/core_edit.h"
#include "llm/tools/builtin/core_view.h"

namespace {

namespace fs = std::filesystem;
using libdrov::llm::tools::builtin::CoreEditTool;
using libdrov::llm::tools::builtin::CoreViewTool;

// The lambda runs only when the static is first initialised, so later calls do nothing and the
// benchmarks share one directory. The current directory belongs to the whole process, so "edit.rs"
// and "view.txt" can be named relatively once this has run.
void enter_workspace() {
  static const bool entered = [] {
    // mkdtemp overwrites the X's in place, so it needs a writable string, which afterwards holds
    // the real path.
    std::string pattern = (fs::temp_directory_path() / "drovane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    fs::current_path(pattern);
    return true;
  }();
  (void)entered;
}

void put_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// About 256 KB of source-like lines; `tag` makes every line differ between two versions.
std::string source_text(char tag) {
  std::string out;
  // The size is tested before a line is added, so the text ends on a whole line just past the
  // bound: 6443 lines and 255021 bytes, the same for any one-character tag.
  for (int i = 0; out.size() < 255000; ++i) {
    out += "    let value_" + std::to_string(i) + " = compute(" + tag + ", " + std::to_string(i * 7) + ");\n";
  }
  return out;
}

void BM_CoreEditRewritesA256KbFile(benchmark::State& state) {
  enter_workspace();
  const std::string texts[2] = {source_text('a'), source_text('b')};
  put_file("edit.rs", texts[0]);
  CoreViewTool view("core_view", "view");
  (void)view.execute(R"({"file_path": "edit.rs", "limit": 1})");
  CoreEditTool edit("core_edit", "edit");
  // Two opposite edits. The first turns version a into b and the second turns it back, so the file
  // on disk always holds the old_string of the edit that comes next.
  const std::string args[2] = {
      nlohmann::json{{"file_path", "edit.rs"}, {"old_string", texts[0]}, {"new_string", texts[1]}}.dump(),
      nlohmann::json{{"file_path", "edit.rs"}, {"old_string", texts[1]}, {"new_string", texts[0]}}.dump()};
  int turn = 0;
  for (auto _ : state) {
    auto result = edit.execute(args[turn]).serialize();
    if (!result || result->find("\"success\":true") == std::string::npos) {
      // SkipWithError does not leave the loop by itself. Going on would also be pointless, since
      // the next edit expects the text this one should have written.
      state.SkipWithError("the edit failed");
      break;
    }
    turn = 1 - turn;
  }
  // Both versions have the same length, so one size serves for either direction.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * texts[0].size()));
}

void BM_UnifiedDiffOfA256KbRewrite(benchmark::State& state) {
  const std::string old_text = source_text('a');
  const std::string new_text = source_text('b');
  for (auto _ : state) {
    benchmark::DoNotOptimize(libdrov::llm::tools::builtin::unified_diff(old_text, new_text, "edit.rs"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * old_text.size()));
}

void BM_UnifiedDiffOfOneChangeIn256Kb(benchmark::State& state) {
  const std::string old_text = source_text('a');
  std::string new_text = old_text;
  // Five bytes replace five, so the length stays the same. Half of 255021 is 127510, which falls
  // inside the line for value_3255 and turns "value_3255" into "vXXXXX3255"; no newline is
  // touched, so exactly one line differs.
  new_text.replace(new_text.size() / 2, 5, "XXXXX");
  for (auto _ : state) {
    benchmark::DoNotOptimize(libdrov::llm::tools::builtin::unified_diff(old_text, new_text, "edit.rs"));
  }
}

void BM_CoreViewOf100kLines(benchmark::State& state) {
  enter_workspace();
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "line number " + std::to_string(i) + " of the file\n";
  put_file("view.txt", text);
  CoreViewTool view("core_view", "view", 64u << 20);
  const std::string args =
      state.range(0) == 0 ? R"({"file_path": "view.txt"})" : R"({"file_path": "view.txt", "limit": 100000})";
  for (auto _ : state) {
    auto result = view.execute(args).serialize();
    if (!result || result->find("\"success\":true") == std::string::npos) {
      state.SkipWithError("the view failed");
      break;
    }
  }
  // The rate counts the whole file for both arguments, even when only the default window is shown,
  // so compare the two by time.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_CoreEditRewritesA256KbFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnifiedDiffOfA256KbRewrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnifiedDiffOfOneChangeIn256Kb)->Unit(benchmark::kMillisecond);
// 0: the default window of 2000 lines; 1: every line shown.
BENCHMARK(BM_CoreViewOf100kLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
