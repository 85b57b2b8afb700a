// Reading records through the field-table reader: a list of entries from JSON (streamed) and
// from TOML (through the tree), beside nlohmann's parse of the same JSON text.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/record/read.h"

namespace {

namespace record = libdrov::base::record;

// Times how fast generated text turns into typed entries. Each benchmark builds its whole input
// once before the timing loop, and the two record readers also try one untimed read, so text that
// does not read ends the run with an error instead of a misleading time. Both generators set every
// field of an entry, so the fallbacks in the field table stay unused. The JSON also carries an
// extra member that no field names, which the reader has to get past; the TOML has none.
struct Entry {
  std::string name;
  std::optional<std::string> desc;
  bool enabled = true;
  std::uint32_t limit = 0;
  float ratio = 0;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  static constexpr auto kRecord = record::describe<Entry>(
      "struct Entry", record::field("name", &Entry::name), record::field("desc", &Entry::desc),
      record::field("enabled", &Entry::enabled).or_value(true),
      record::field("limit", &Entry::limit).or_default(), record::field("ratio", &Entry::ratio).or_default(),
      record::field("args", &Entry::args).or_default(), record::field("env", &Entry::env).or_default());
};

// The one key here matches both the JSON array and the repeated [[entries]] tables of the TOML, so
// both readers fill the same type.
struct Doc {
  std::vector<Entry> entries;
  static constexpr auto kRecord =
      record::describe<Doc>("struct Doc", record::field("entries", &Doc::entries));
};

// Entry 2, for example, gets the name server-2 and the limit 14. The comma goes before each entry
// but the first, so n = 0 still gives a well-formed empty array.
std::string json_text(int n) {
  std::string out = R"({"entries":[)";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += R"({"name":"server-)" + std::to_string(i) +
           R"(","desc":"a server that does things","enabled":true,)" + R"("limit":)" + std::to_string(i * 7) +
           R"(,"ratio":0.75,"args":["--port","80","-v"],)" +
           R"("env":{"HOME":"/home/u","PATH":"/usr/bin"},"unknown":[1,2,{"x":null}]})";
  }
  return out + "]}";
}

// Each [[entries]] header appends one table to the array, so no separator is needed. With n = 0
// the text is empty and has no entries key at all.
std::string toml_text(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += "[[entries]]\nname = \"server-" + std::to_string(i) +
           "\"\ndesc = \"a server that does things\"\nenabled = true\nlimit = " + std::to_string(i * 7) +
           "\nratio = 0.75\nargs = [\"--port\", \"80\", \"-v\"]\nenv = { HOME = \"/home/u\", PATH = "
           "\"/usr/bin\" }\n";
  }
  return out;
}

void BM_RecordJson(benchmark::State& state) {
  const std::string text = json_text(static_cast<int>(state.range(0)));
  if (!record::read_json<Doc>(text)) state.SkipWithError("the document does not read");
  for (auto _ : state) benchmark::DoNotOptimize(record::read_json<Doc>(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Builds nlohmann's generic tree, with no typed fields filled. The parse throws on malformed text,
// so no check comes first.
void BM_NlohmannParseSameJson(benchmark::State& state) {
  const std::string text = json_text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Bytes are counted on the TOML text, whose length differs from the JSON's, so compare time per
// iteration as well as the byte rate.
void BM_RecordToml(benchmark::State& state) {
  const std::string text = toml_text(static_cast<int>(state.range(0)));
  if (!record::read_toml<Doc>(text)) state.SkipWithError("the document does not read");
  for (auto _ : state) benchmark::DoNotOptimize(record::read_toml<Doc>(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_RecordJson)->Arg(1000);
BENCHMARK(BM_NlohmannParseSameJson)->Arg(1000);
BENCHMARK(BM_RecordToml)->Arg(1000);

}  // namespace
