// Reading and writing a conversation-shaped document of about 5 MB: ours beside nlohmann's own
// parse and dump, in the same binary.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "base/json/read.h"
#include "base/json/write.h"

namespace {

using nlohmann::json;

// The same seed always gives the same text, so runs are comparable. Unsigned arithmetic wraps, and
// the piece is picked from the upper bits because the low bits of such a generator repeat after a
// few steps. With seed 0 the state becomes 12345, whose upper half is 0 and picks the first piece;
// then 3554416254, whose upper half 54236 % 8 = 4 picks the fifth.
std::string paragraph(std::uint32_t seed) {
  static const char* const kPieces[] = {
      "The function returns \"ok\" when the path exists.\n",
      "Tabs\tand back\\slashes\\ appear too. ",
      "Größe und Übermaß, café crème. ",
      "漢字とかなの混じった文。",
      "Emoji 😀🎉 in the middle. ",
      "A plain ASCII sentence about nothing in particular. ",
      "```cpp\nint main() { return 0; }\n```\n",
      "{\"nested\": [1, 2, 3]} as text. ",
  };
  std::string out;
  for (int i = 0; i < 24; ++i) {
    seed = seed * 1103515245u + 12345u;
    out += kPieces[(seed >> 16) % (sizeof kPieces / sizeof kPieces[0])];
  }
  return out;
}

json make_document(std::size_t target_bytes) {
  json messages = json::array();
  std::size_t size = 0;
  for (std::uint32_t i = 0; size < target_bytes; ++i) {
    json message = {{"role", i % 2 == 0 ? "user" : "assistant"}, {"content", paragraph(i)}};
    if (i % 3 == 1) {
      // The arguments are dumped to text and stored as a string, so their quotes and backslashes
      // are escaped a second time in the outer document. This gives the parsers and writers
      // strings dense with escapes.
      const json arguments = {{"path", "/home/user/project/src/file_" + std::to_string(i) + ".cpp"},
                              {"offset", i * 17},
                              {"limit", 200},
                              {"pattern", "fn \\w+\\(\"[^\"]*\"\\)"}};
      // json::array makes the outer braces an array; its one element becomes an object because its
      // items are all pairs that start with a string.
      message["tool_calls"] =
          json::array({{{"id", "call_" + std::to_string(i)},
                        {"type", "function"},
                        {"function", {{"name", "read_file"}, {"arguments", arguments.dump()}}}}});
    }
    // Measured before the move, which leaves `message` without its content. Brackets and commas
    // between messages are not counted, so the final text is slightly longer than this sum.
    size += message.dump().size();
    messages.push_back(std::move(message));
  }
  return messages;
}

// Built on first use and then shared by reference. The benchmarks fetch it before their loops, so
// building it is never timed.
const json& document() {
  static const json doc = make_document(5 * 1024 * 1024);
  return doc;
}

const std::string& document_text() {
  static const std::string text = document().dump();
  return text;
}

void BM_ParseOurs(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    // The parsed value is destroyed at the end of each iteration, so the time includes freeing the
    // tree as well as building it; BM_ParseNlohmann does the same.
    auto value = libdrov::base::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseNlohmann(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto value = json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_WriteOurs(benchmark::State& state) {
  const json& doc = document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = libdrov::base::json::write(doc);
    // The rate is based on the bytes this writer itself produced, so writers whose output differs
    // in length are better compared by time.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_WritePrettyOurs(benchmark::State& state) {
  const json& doc = document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = libdrov::base::json::write_pretty(doc);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_DumpNlohmann(benchmark::State& state) {
  const json& doc = document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = doc.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_ParseOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePrettyOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace
