// Streamed chats through a Gemini and an Ollama handle, from a loopback server to ChatChunks in
// hand: 10,000 text deltas rendered once and written in 64 KiB writes, so the server is not what
// is measured (deltas per second from the request and from the first delta, and the wait for the
// first one). With DROVANE_BENCH_GEMINI_URL or DROVANE_BENCH_OLLAMA_URL set, the handle streams
// from that server instead (bench/family_sdk_stream.mjs runs one beside the npm clients).
// BM_GeminiStreamDecode and BM_OllamaStreamDecode feed the same bytes from memory: the cost of
// the decoders alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>

#include "base/sse/decoder.h"
#include "llm/models/client/gemini_stream.h"
#include "llm/models/client/ollama_answer.h"
#include "llm/models/provider_resolve.h"
#include "loopback_stream_server.h"

namespace {

using namespace libdrov::llm::models;

// Sets the length of both bodies and the count stream_throughput expects. The usage figures in the
// closing messages are written out as 10000 and do not follow this constant.
constexpr int kDeltas = 10000;

// The text is pasted into JSON string literals without escaping, so it must stay free of quotes,
// backslashes and control characters.
std::string delta_text(int i) { return "token " + std::to_string(i) + " of the answer, a few words"; }

// Each event is one data line ended by a blank line. The closing event has an empty parts list and
// carries the finish reason and usage, so it brings no text to count.
std::string gemini_body() {
  std::string body;
  for (int i = 0; i < kDeltas; ++i) {
    body += R"(data: {"candidates":[{"content":{"role":"model","parts":[{"text":")" + delta_text(i) +
            R"("}]},"index":0}],"modelVersion":"bench-model","responseId":"bench"})"
            "\r\n\r\n";
  }
  return body +
         R"(data: {"candidates":[{"content":{"role":"model","parts":[]},"finishReason":"STOP","index":0}],)"
         R"("usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":10000,"totalTokenCount":10010},)"
         R"("modelVersion":"bench-model","responseId":"bench"})"
         "\r\n\r\n";
}

// One JSON object per line, with the line break as the only separator. The last has empty content
// and done set to true, and adds no delta text.
std::string ollama_body() {
  std::string body;
  for (int i = 0; i < kDeltas; ++i) {
    body +=
        R"({"model":"bench-model","created_at":"2026-12-27T00:00:00.000000Z","message":{"role":"assistant","content":")" +
        delta_text(i) +
        R"("},"done":false})"
        "\n";
  }
  return body +
         R"({"model":"bench-model","created_at":"2026-12-27T00:00:00.000000Z","message":{"role":"assistant",)"
         R"("content":""},"done":true,"done_reason":"stop","prompt_eval_count":10,"eval_count":10000})"
         "\n";
}

// A non-empty variable wins, and then no body is rendered and no server is made.
std::string url_of(const char* variable, const char* content_type, std::string (*body)()) {
  if (const char* url = std::getenv(variable); url != nullptr && *url != '\0') return url;
  // One server per protocol for the process, made on first use.
  if (std::string_view(content_type) == "text/event-stream") {
    // A static is initialised only once, so body() runs on the first call and later calls reuse
    // the server. Each branch needs its own static: a shared one would keep serving the first
    // protocol's body to the other.
    static drovane_bench::LoopbackStreamServer gemini(content_type, body());
    return gemini.origin();
  }
  static drovane_bench::LoopbackStreamServer ollama(content_type, body());
  return ollama.origin();
}

ProviderHandle bench_handle(const std::string& protocol, const std::string& base_url) {
  // Removed before the client is made, so that requests to the loopback server are not routed
  // through a proxy.
  for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(proxy);
  ProviderClientValues v;
  // Any protocol other than "Gemini" gets the id "ollama".
  v.provider_id = protocol == "Gemini" ? "gemini" : "ollama";
  v.provider_protocol = protocol;
  v.base_url = base_url;
  v.api_key = "sk-bench";
  v.model = "bench-model";
  v.output_max_tokens = 1024;
  return create_provider_client(v);
}

// The steady clock does not jump when the system time is set; only differences between two
// readings mean anything.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Deltas per second from the request and from the first delta, and the wait for the first.
void stream_throughput(benchmark::State& state, const ProviderHandle& handle) {
  std::int64_t deltas = 0;
  std::int64_t first_ns = 0;
  std::int64_t after_first_ns = 0;
  for (auto _ : state) {
    const std::int64_t start = now_ns();
    auto stream = handle.stream_chat({{OpenAiRole::User, "go", {}, {}, {}}}, std::nullopt);
    if (!stream) {
      state.SkipWithError(stream.error().message.c_str());
      return;
    }
    int got = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
    // Two layers of result: an empty outer value ends the stream, while a value holding an error
    // stops the benchmark.
    while (auto item = (*stream)->next({})) {
      if (!*item) {
        state.SkipWithError((*item).error().message.c_str());
        return;
      }
      const auto& choices = (**item).choices;
      // Chunks without text, such as a closing one, neither count as deltas nor move the time of
      // the last delta.
      if (choices.empty() || !choices[0].delta.content || choices[0].delta.content->empty()) continue;
      last = now_ns() - start;
      if (got++ == 0) first = last;
    }
    // Expects exactly one chunk with text per delta, so a server named by the environment
    // variables must also send 10,000 of them.
    if (got != kDeltas) state.SkipWithError("deltas missing");
    deltas += got;
    first_ns += first;
    // The span from first to last delta, which leaves out the wait for the first one.
    after_first_ns += last - first;
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["chunks_per_s"] =
      benchmark::Counter(static_cast<double>(deltas), benchmark::Counter::kIsRate);
  // The first delta of each run only opens the interval, so it is taken off: 3 runs give 30,000
  // deltas but 29,997 gaps. With no time measured after the first delta, the figure is 0 rather
  // than a division by zero.
  state.counters["chunks_per_s_after_first"] =
      after_first_ns > 0 ? (static_cast<double>(deltas) - runs) / (static_cast<double>(after_first_ns) / 1e9)
                         : 0;
  // Mean wait in milliseconds: 6,000,000 ns over 3 runs gives 2.
  state.counters["first_chunk_ms"] = static_cast<double>(first_ns) / runs / 1e6;
}

void BM_GeminiStreamChatThroughput(benchmark::State& state) {
  // The handle, and on first use the server and its body, are made before the timed loop begins.
  stream_throughput(
      state, bench_handle("Gemini", url_of("DROVANE_BENCH_GEMINI_URL", "text/event-stream", gemini_body)));
}
// Much of a streamed chat is waiting on the socket, which CPU time would not show, so iterations
// and rates go by the wall clock.
BENCHMARK(BM_GeminiStreamChatThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OllamaStreamChatThroughput(benchmark::State& state) {
  stream_throughput(
      state, bench_handle("Ollama", url_of("DROVANE_BENCH_OLLAMA_URL", "application/x-ndjson", ollama_body)));
}
BENCHMARK(BM_OllamaStreamChatThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GeminiStreamDecode(benchmark::State& state) {
  const std::string body = gemini_body();
  std::int64_t chunks = 0;
  for (auto _ : state) {
    // Both decoders start afresh in each iteration, so no state of a finished stream reaches the
    // next. The whole body goes in as one piece, and its events are collected before any is
    // decoded.
    libdrov::base::sse::Decoder events;
    std::vector<libdrov::base::sse::Event> read;
    (void)events.feed(body, read);
    client::GeminiStreamDecoder decoder;
    std::deque<StreamItem> out;
    for (const auto& event : read) {
      decoder.feed(event.data, out);
      // The queue is emptied after each event, so its size is what that event alone produced.
      // Items added by finish are not counted.
      chunks += static_cast<std::int64_t>(out.size());
      out.clear();
    }
    decoder.finish(out);
  }
  state.counters["chunks_per_s"] =
      benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GeminiStreamDecode)->Unit(benchmark::kMillisecond);

void BM_OllamaStreamDecode(benchmark::State& state) {
  const std::string body = ollama_body();
  constexpr std::size_t kRead = 16 * 1024;
  std::int64_t chunks = 0;
  for (auto _ : state) {
    client::OllamaStreamDecoder decoder;
    std::deque<StreamItem> out;
    // Pieces of 16 KiB end without regard to line breaks, so the decoder has to carry an
    // unfinished line over to the next feed. substr shortens the last piece: 40,000 bytes would go
    // in as 16,384, 16,384 and 7,232.
    for (std::size_t at = 0; at < body.size(); at += kRead) {
      decoder.feed(std::string_view(body).substr(at, kRead), out);
      chunks += static_cast<std::int64_t>(out.size());
      out.clear();
    }
    decoder.finish(out);
  }
  state.counters["chunks_per_s"] =
      benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OllamaStreamDecode)->Unit(benchmark::kMillisecond);

}  // namespace
