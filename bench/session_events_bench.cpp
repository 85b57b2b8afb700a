// What the session runtime adds to a streamed answer: 10,000 text deltas of a turn go through
// emit_turn_events (tag filter, numbering under the session map, hand-over) to an in-process sink.
// Reports events per second and the time added per event (target: over 100,000 events per second).
// BM_StreamedChunkEvents adds the TokenStats event that each chat-completions chunk brings (its
// usage member is always there), as a real stream delivers them. BM_StreamedToolCallsBlock streams
// a tool-calls block written into the text (one call writing a file of the given size) in 10-byte
// pieces: the filter holds it back until its closing tag, and it becomes one rendered event.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "session/events.h"
#include "session/manager.h"
#include "session/tool_render.h"

namespace {

using namespace libdrov::session;
namespace ev = libdrov::llm::agents::agent_event;

class CountingSink final : public EventSink {
 public:
  void deliver(CoreEvent&& event, bool) override {
    ++count;
    bytes += event.text ? event.text->size() : 0;
  }
  std::size_t count = 0;
  std::size_t bytes = 0;
};

// A live session whose subscriber is a fresh counting sink; removed with the object.
class BenchSession {
 public:
  explicit BenchSession(std::string id) : id_(std::move(id)), sink_(std::make_shared<CountingSink>()) {
    SessionEntry entry = new_session_entry(id_, std::make_shared<AgentState>());
    entry.events->value.subscriber = sink_;
    SessionManager::shared().remove(id_);
    SessionManager::shared().insert(std::move(entry));
  }
  ~BenchSession() { SessionManager::shared().remove(id_); }
  const std::string& id() const { return id_; }
  CountingSink& sink() { return *sink_; }

 private:
  std::string id_;
  std::shared_ptr<CountingSink> sink_;
};

void report_events(benchmark::State& state, std::size_t delivered, const CountingSink& sink) {
  benchmark::DoNotOptimize(sink.bytes);
  state.counters["events_per_second"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  state.counters["seconds_per_event"] = benchmark::Counter(
      static_cast<double>(delivered), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_StreamedTextDeltas(benchmark::State& state) {
  constexpr int kDeltas = 10000;
  BenchSession session("bench-session-events");
  const std::string& id = session.id();
  auto* sink = &session.sink();
  std::vector<std::string> deltas;
  for (int i = 0; i < kDeltas; ++i) deltas.push_back(i % 3 == 0 ? " the" : (i % 3 == 1 ? " quick" : " fox,"));

  std::size_t delivered = 0;
  for (auto _ : state) {
    TextFilter filter;
    const std::size_t before = sink->count;
    emit_turn_events(id, filter, ev::StageStart{libdrov::llm::agents::AgentStage::Answering});
    for (const auto& delta : deltas) emit_turn_events(id, filter, ev::Text{delta});
    emit_turn_events(id, filter, ev::End{});
    delivered += sink->count - before;
  }
  report_events(state, delivered, *sink);
}
BENCHMARK(BM_StreamedTextDeltas)->Unit(benchmark::kMillisecond);

void BM_StreamedChunkEvents(benchmark::State& state) {
  constexpr int kDeltas = 10000;
  BenchSession live("bench-session-chunk-events");
  const std::string& id = live.id();
  auto* sink = &live.sink();
  libdrov::llm::billing::TokenStatsRecord request;
  request.input_tokens = 1200;
  request.is_estimated = true;
  libdrov::llm::billing::TokenStatsRecord session = request;

  std::size_t delivered = 0;
  for (auto _ : state) {
    TextFilter filter;
    const std::size_t before = sink->count;
    emit_turn_events(id, filter, ev::StageStart{libdrov::llm::agents::AgentStage::Answering});
    for (int i = 0; i < kDeltas; ++i) {
      emit_turn_events(id, filter, ev::Text{"tok" + std::to_string(100000 + i) + " "});
      request.output_tokens = session.output_tokens = static_cast<std::uint32_t>(3 * i);
      emit_turn_events(id, filter, ev::TokenStats{request, session});
    }
    emit_turn_events(id, filter, ev::End{});
    delivered += sink->count - before;
  }
  report_events(state, delivered, *sink);
}
BENCHMARK(BM_StreamedChunkEvents)->Unit(benchmark::kMillisecond);

void BM_StreamedToolCallsBlock(benchmark::State& state) {
  BenchSession live("bench-session-tool-calls-block");
  const std::string content(static_cast<std::size_t>(state.range(0)), 'x');
  const std::string text = std::string(kToolCallsOpenTag) +
                           R"([{"id":"c1","name":"core_write","arguments":{"path":"a.txt","content":")" +
                           content + R"("}}])" + std::string(kToolCallsCloseTag);
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < text.size(); at += 10) pieces.push_back(text.substr(at, 10));
  for (auto _ : state) {
    TextFilter filter;
    for (const auto& piece : pieces) emit_turn_events(live.id(), filter, ev::Text{piece});
    emit_turn_events(live.id(), filter, ev::End{});
  }
  benchmark::DoNotOptimize(live.sink().bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StreamedToolCallsBlock)->Arg(16 << 10)->Arg(256 << 10)->Unit(benchmark::kMillisecond);

}  // namespace
