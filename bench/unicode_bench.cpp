// Throughput of the Unicode helpers over a mixed 1 MiB text (ASCII, accents, CJK, emoji), the
// size of a large tool output.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "base/text/display_width.h"
#include "base/unicode.h"

namespace {

namespace unicode = libdrov::base::unicode;

// The text is built once, on the first call, and every benchmark then shares it, so their rates
// compare over the same bytes.
const std::string& mixed_text() {
  static const std::string text = [] {
    std::string out;
    // The size is checked before each append, so the text ends on a whole repeat just past the
    // bound: a repeat is 47 bytes in UTF-8, and 22311 of them make 1048617 bytes.
    while (out.size() < (1u << 20))
      out += "plain ASCII line\n caf\u00E9 \u4E2D\u6587 \U0001F44D\U0001F3FD \u03A3\u039F\u03A3 ";
    return out;
  }();
  return text;
}

void run(benchmark::State& state, auto&& work) {
  // Fetched ahead of the timed loop, so that building the text is not measured.
  const std::string& text = mixed_text();
  for (auto _ : state) benchmark::DoNotOptimize(work(text));
  // Counts input bytes, whatever the size of the helper's result.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_IsValidUtf8(benchmark::State& s) {
  run(s, [](const std::string& t) { return unicode::is_valid_utf8(t); });
}
void BM_FromUtf8Lossy(benchmark::State& s) {
  run(s, [](const std::string& t) { return unicode::from_utf8_lossy(t); });
}
void BM_CharCount(benchmark::State& s) {
  run(s, [](const std::string& t) { return unicode::char_count(t); });
}
void BM_ToLower(benchmark::State& s) {
  run(s, [](const std::string& t) { return unicode::to_lower(t); });
}
void BM_Graphemes(benchmark::State& s) {
  // What `graphemes` returns is also destroyed inside the lambda, so its release is timed too.
  run(s, [](const std::string& t) { return unicode::graphemes(t).size(); });
}
void BM_DisplayWidthCjk(benchmark::State& s) {
  run(s, [](const std::string& t) { return unicode::display_width_cjk(t); });
}
void BM_TruncateDisplayText(benchmark::State& s) {
  run(s, [](const std::string& t) { return libdrov::base::text::truncate_display_text(t); });
}

BENCHMARK(BM_IsValidUtf8);
BENCHMARK(BM_FromUtf8Lossy);
BENCHMARK(BM_CharCount);
BENCHMARK(BM_ToLower);
BENCHMARK(BM_Graphemes);
BENCHMARK(BM_DisplayWidthCjk);
BENCHMARK(BM_TruncateDisplayText);

}  // namespace
