// Decoding a streamed chat completion: 10,000 events of about 300 bytes each, fed in 4 KiB pieces
// as an HTTP body arrives. Reports events per second.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/sse/decoder.h"

namespace {

// Renders one chat stream in memory, then repeatedly decodes it piece by piece into a reused event
// vector and checks the number of events. Counts use kEvents + 1 because the closing [DONE] line
// arrives as an event too.
constexpr int kEvents = 10'000;
// Pieces are cut without regard to event borders, so the decoder must carry a partial event from
// one feed to the next.
constexpr std::size_t kPiece = 4096;

std::string chat_stream() {
  std::string stream;
  for (int i = 0; i < kEvents; ++i) {
    stream += R"(data: {"id":"chatcmpl-9f2c4e1a7b","object":"chat.completion.chunk","created":1735300000,)";
    stream += R"("model":"example-model-2025-01","system_fingerprint":"fp_0a1b2c3d","choices":[{"index":0,)";
    stream += R"("delta":{"content":"token )" + std::to_string(i) + R"( of the answer, a few words"},)";
    stream += R"("logprobs":null,"finish_reason":null}],"usage":null})";
    // The blank line is what ends an event in the SSE format.
    stream += "\n\n";
  }
  stream += "data: [DONE]\n\n";
  return stream;
}

void BM_SseChatCompletionStream(benchmark::State& state) {
  const std::string stream = chat_stream();
  std::vector<libdrov::base::sse::Event> events;
  events.reserve(kEvents + 1);
  for (auto _ : state) {
    // Clearing keeps the reserved capacity, so later iterations do not grow the vector again.
    events.clear();
    libdrov::base::sse::Decoder decoder;
    const std::string_view bytes(stream);
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
      // substr shortens the last piece to what is left.
      if (!decoder.feed(bytes.substr(at, kPiece), events)) state.SkipWithError("decoder failed");
    }
    if (!decoder.finish() || events.size() != kEvents + 1) state.SkipWithError("wrong events");
    benchmark::DoNotOptimize(events.data());
  }
  state.SetItemsProcessed(state.iterations() * (kEvents + 1));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
  state.counters["event_bytes"] = static_cast<double>(stream.size()) / (kEvents + 1);
}
BENCHMARK(BM_SseChatCompletionStream)->Unit(benchmark::kMillisecond);

}  // namespace
