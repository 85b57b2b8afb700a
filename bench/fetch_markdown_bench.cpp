// core_fetch of a 2 MB HTML page to Markdown from a loopback server (BM_FetchMarkdown), and the
// conversion alone (BM_HtmlToMarkdown, BM_HtmlToText). The page is the file named by
// DROVANE_BENCH_FETCH_PAGE (bench/fetch_markdown_bench.mjs writes one and times turndown on the
// same page), or a generated page of documentation-like sections.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/html/markdown.h"
#include "base/html/plain_text.h"
#include "base/runtime/clock.h"
#include "llm/tools/builtin/core_fetch.h"
#include "loopback_stream_server.h"

namespace {

std::string generated_page() {
  const std::string section =
      "<section><h2>Section</h2><p>Text with <a href=\"/a\">a link</a>, <code>code()</code> and "
      "<em>emphasis</em> in a paragraph long enough to wrap across lines.</p><ul><li>one</li><li>two "
      "<b>bold</b></li></ul><pre><code class=\"language-js\">const x = 1;\nconsole.log(x);</code></pre>"
      "<table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td></tr></table></section>\n";
  std::string page = "<!doctype html><html><head><title>Bench</title></head><body>";
  while (page.size() < 2'000'000) page += section;
  return page + "</body></html>";
}

const std::string& page() {
  static const std::string text = [] {
    if (const char* path = std::getenv("DROVANE_BENCH_FETCH_PAGE")) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      if (!bytes.str().empty()) return bytes.str();
    }
    return generated_page();
  }();
  return text;
}

void BM_FetchMarkdown(benchmark::State& state) {
  drovane_bench::LoopbackStreamServer server("text/html; charset=utf-8", page());
  libdrov::llm::tools::builtin::CoreFetchTool tool("core_fetch", "bench");
  const std::string args = "{\"url\":\"" + server.origin() + "/page.html\",\"format\":\"markdown\"}";
  for (auto _ : state) {
    auto result = tool.execute(args, libdrov::base::runtime::steady_clock());
    if (!result.success) state.SkipWithError(result.stderr_text.c_str());
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(BM_FetchMarkdown)->Unit(benchmark::kMillisecond);

void BM_HtmlToMarkdown(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(libdrov::base::html::html_to_markdown(page()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(BM_HtmlToMarkdown)->Unit(benchmark::kMillisecond);

void BM_HtmlToText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(libdrov::base::html::html_to_text(page(), 100));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(BM_HtmlToText)->Unit(benchmark::kMillisecond);

// Pages of nothing but unclosed elements, the shapes whose parse grows with the square of their
// length unless the nesting is bounded first: 240 KB of "<div>x", 1 MB of "<b>x", and 150 KB of
// "<b id=N>x<p>", where every paragraph opens again each bold element left open before it.
void BM_DeeplyNestedToMarkdown(benchmark::State& state) {
  std::string html;
  for (int i = 0; html.size() < static_cast<std::size_t>(state.range(1)); ++i) {
    html += state.range(0) == 0   ? "<div>x"
            : state.range(0) == 1 ? "<b>x"
                                  : "<b id=" + std::to_string(i) + ">x<p>";
  }
  for (auto _ : state) benchmark::DoNotOptimize(libdrov::base::html::html_to_markdown(html));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_DeeplyNestedToMarkdown)
    ->Args({0, 240'000})
    ->Args({1, 1'000'000})
    ->Args({2, 150'000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
