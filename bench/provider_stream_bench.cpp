// A streamed chat through a chat-completions handle, from a loopback server to ChatChunks in hand:
// 10,000 chunks rendered once and written in 64 KiB writes, so the server is not what is measured
// (chunks per second from the request and from the first chunk, and the wait for the first chunk),
// and 1,000 chunks written 200 µs apart (time from the server's write to the chunk in hand; the
// server stamps each chunk's id with its monotonic clock at the write). With
// DROVANE_BENCH_STREAM_URL set, the handle streams from that server instead
// (bench/openai_sdk_stream.mjs runs one beside the npm SDK).
// BM_StreamDecode pulls the same 10,000 events from memory: the cost of the chunks alone, for the
// full chunk shape and for chunks of only a delta.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "llm/models/client/openai_stream_decoder.h"
#include "llm/models/provider_resolve.h"
#include "loopback_stream_server.h"

namespace {

using namespace libdrov::llm::models;
namespace base = libdrov::base;

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string full_data(std::int64_t stamp, int i) {
  return R"({"id":"t)" + std::to_string(stamp) +
         R"(","object":"chat.completion.chunk","created":1735300000,"model":"bench-model",)"
         R"("system_fingerprint":"fp_0a1b2c3d","choices":[{"index":0,"delta":{"content":"token )" +
         std::to_string(i) + R"( of the answer, a few words"},"logprobs":null,"finish_reason":null}]})";
}

// A chunk of only its delta, as some compatible servers send, with a ten-byte piece of text.
std::string minimal_data(int i) {
  std::string digits = std::to_string(i);
  digits.insert(0, 6 - digits.size(), '0');
  return R"({"choices":[{"delta":{"content":"tok)" + digits + R"( "}}]})";
}

std::string event(std::int64_t stamp, int i) { return "data: " + full_data(stamp, i) + "\n\n"; }

// The unpaced answer, the same bytes for every request.
std::string throughput_body() {
  const std::int64_t stamp = monotonic_ns();
  std::string body;
  for (int i = 0; i < 10000; ++i) body += event(stamp, i);
  return body + "data: [DONE]\n\n";
}

// 1,000 chunks written 200 µs apart, each stamped at its write.
void write_paced(int fd) {
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) {
    next += std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < next) {
    }
    drovane_bench::write_chunk(fd, event(monotonic_ns(), i));
  }
  drovane_bench::write_chunk(fd, "data: [DONE]\n\n");
}

std::string server_url() {
  if (const char* url = std::getenv("DROVANE_BENCH_STREAM_URL"); url != nullptr && *url != '\0') return url;
  static drovane_bench::LoopbackStreamServer server("text/event-stream", throughput_body(), write_paced);
  return server.origin() + "/v1";
}

ProviderHandle bench_handle(const std::string& model) {
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("all_proxy");
  ::unsetenv("ALL_PROXY");
  ProviderClientValues v;
  v.provider_id = "openai-compatible";
  v.provider_protocol = "OpenAICompatible";
  v.base_url = server_url();
  v.api_key = "sk-bench";
  v.model = model;
  v.output_max_tokens = 1024;
  return create_provider_client(v);
}

struct Drained {
  int chunks = -1;            // chunks with content, or -1 when the stream failed
  std::int64_t first_ns = 0;  // from the request to the first chunk in hand
  std::int64_t last_ns = 0;   // from the request to the last chunk in hand
};

// Pulls a whole stream, appending each content chunk's latency from its stamp.
Drained drain(const ProviderHandle& handle, std::vector<std::int64_t>& latencies) {
  const std::int64_t start = monotonic_ns();
  auto stream = handle.stream_chat({{OpenAiRole::User, "go", {}, {}, {}}}, std::nullopt);
  if (!stream) return {};
  Drained d{0, 0, 0};
  while (auto item = (*stream)->next({})) {
    if (!*item) return {};
    const auto& id = (**item).id;
    if (!id || (**item).choices.empty()) continue;
    const std::int64_t in_hand = monotonic_ns();
    latencies.push_back(in_hand - std::stoll(id->substr(1)));
    if (d.chunks++ == 0) d.first_ns = in_hand - start;
    d.last_ns = in_hand - start;
  }
  return d;
}

void BM_StreamChatThroughput(benchmark::State& state) {
  const ProviderHandle handle = bench_handle("throughput");
  std::int64_t chunks = 0;
  std::int64_t first_ns = 0;
  std::int64_t after_first_ns = 0;
  std::vector<std::int64_t> latencies;
  for (auto _ : state) {
    latencies.clear();
    const Drained got = drain(handle, latencies);
    if (got.chunks != 10000) state.SkipWithError("stream failed");
    chunks += got.chunks;
    first_ns += got.first_ns;
    after_first_ns += got.last_ns - got.first_ns;
  }
  const auto runs = static_cast<double>(state.iterations());
  state.SetItemsProcessed(chunks);
  state.counters["chunks_per_s"] =
      benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
  state.counters["chunks_per_s_after_first"] =
      static_cast<double>(chunks) - runs > 0 && after_first_ns > 0
          ? (static_cast<double>(chunks) - runs) / (static_cast<double>(after_first_ns) / 1e9)
          : 0;
  state.counters["first_chunk_ms"] = static_cast<double>(first_ns) / runs / 1e6;
}
BENCHMARK(BM_StreamChatThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamChatLatency(benchmark::State& state) {
  const ProviderHandle handle = bench_handle("paced");
  std::vector<std::int64_t> latencies;
  for (auto _ : state) {
    if (drain(handle, latencies).chunks < 1000) state.SkipWithError("stream failed");
  }
  if (latencies.empty()) return;
  std::int64_t total = 0;
  for (auto l : latencies) total += l;
  std::sort(latencies.begin(), latencies.end());
  state.counters["latency_us"] = static_cast<double>(total) / static_cast<double>(latencies.size()) / 1000;
  state.counters["latency_p50_us"] = static_cast<double>(latencies[latencies.size() / 2]) / 1000;
  state.counters["latency_p99_us"] = static_cast<double>(latencies[latencies.size() * 99 / 100]) / 1000;
}
BENCHMARK(BM_StreamChatLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The events of a stream held in memory, as the body reader would hand them over.
class MemoryEventSource final : public client::SseEventSource {
 public:
  explicit MemoryEventSource(const std::vector<base::sse::Event>& events) : events_(events) {}
  std::optional<base::Result<base::sse::EventView>> next(const std::stop_token&) override {
    if (next_ == events_.size()) return std::nullopt;
    const base::sse::Event& e = events_[next_++];
    return base::Result<base::sse::EventView>(base::sse::EventView{e.event, e.data, std::nullopt, e.retry});
  }

 private:
  const std::vector<base::sse::Event>& events_;
  std::size_t next_ = 0;
};

// Arg 0: the full chunk shape; arg 1: the minimal one.
void BM_StreamDecode(benchmark::State& state) {
  const bool minimal = state.range(0) == 1;
  std::vector<base::sse::Event> events;
  for (int i = 0; i < 10000; ++i) {
    events.push_back(
        {"message", minimal ? minimal_data(i) : full_data(monotonic_ns(), i), std::nullopt, std::nullopt});
  }
  events.push_back({"message", "[DONE]", std::nullopt, std::nullopt});
  std::int64_t chunks = 0;
  for (auto _ : state) {
    client::OpenAiChunkStream stream(std::make_unique<MemoryEventSource>(events),
                                     client::stream_decoder_options("openai-compatible"));
    ChatChunk spare;
    while (auto item = stream.next_in_place(spare, {})) {
      if (!*item) state.SkipWithError("decode failed");
      ++chunks;
    }
  }
  state.counters["chunks_per_s"] =
      benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamDecode)->ArgName("minimal")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
