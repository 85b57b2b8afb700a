// The Messages chunk decoder over 10,000 typed text deltas held in memory, with a tool-use block
// of 1,000 argument fragments among them: the cost of the conversion and the hand-out alone,
// without the body or the event reading.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "llm/models/client/messages_stream.h"

namespace {

using namespace libdrov::llm::models;
using libdrov::base::Result;
using libdrov::messages_client::StreamEvent;

// Hands out prepared events in order, once; there is no way to rewind, so each iteration needs a
// new source. It keeps only a reference, so the vector must outlive it.
class VectorSource final : public client::MessagesEventSource {
 public:
  explicit VectorSource(const std::vector<StreamEvent>& events) : events_(events) {}
  std::optional<Result<StreamEvent>> next(std::stop_token) override {
    // The position stays at the end, so further calls keep returning nullopt.
    if (next_ == events_.size()) return std::nullopt;
    // The vector is const, so the event is copied out, and that copy is part of the measured time.
    return events_[next_++];
  }

 private:
  const std::vector<StreamEvent>& events_;
  std::size_t next_ = 0;
};

std::vector<StreamEvent> answer_events() {
  std::vector<std::string> texts = {
      R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"};
  for (int i = 0; i < 10000; ++i) {
    texts.push_back(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"token )" +
                    std::to_string(i) + R"( of the answer, a few words"}})");
  }
  texts.push_back(
      R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"core_bash","input":{}}})");
  for (int i = 0; i < 1000; ++i) {
    // In a raw string the backslashes reach the JSON text as they are, so the first fragment
    // decodes to "part 0", with its quotes, comma and trailing space.
    texts.push_back(
        R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"\"part )" +
        std::to_string(i) + R"(\", "}})");
  }
  texts.push_back(
      R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":9000}})");
  texts.push_back(R"({"type":"message_stop"})");
  // The JSON is parsed here, before the timing starts, giving 11004 events: 10000 text deltas,
  // 1000 fragments and four others.
  std::vector<StreamEvent> events;
  for (const std::string& text : texts)
    events.push_back(*libdrov::messages_client::deserialize_stream_event(text));
  return events;
}

void BM_MessagesStreamDecode(benchmark::State& state) {
  const std::vector<StreamEvent> events = answer_events();
  std::size_t chunks = 0;
  for (auto _ : state) {
    // The decoder takes ownership of the source, while `events` stays with this function and
    // outlives both.
    auto decoder =
        client::anthropic_stream_decoder(ProviderVariant::Claude, std::make_unique<VectorSource>(events));
    while (auto item = decoder->next({})) {
      benchmark::DoNotOptimize(item);
      ++chunks;
    }
  }
  // `chunks` adds up over all iterations, and kIsRate divides the total by the elapsed time.
  state.counters["chunks/s"] = benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MessagesStreamDecode)->Unit(benchmark::kMillisecond);

}  // namespace
