// Chat-completions wire layer: stream events decoded per second, and request bodies built for a
// long history.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "llm/models/client/openai_request.h"
#include "llm/models/client/openai_stream_decoder.h"

namespace {

using namespace libdrov::llm::models;
using namespace libdrov::llm::models::client;

void BM_DecodeContentEvents(benchmark::State& state) {
  const std::string event =
      R"({"id":"r1","object":"chat.completion.chunk","created":7,"model":"m","choices":[{"index":0,)"
      R"("delta":{"content":"a few words of text"},"finish_reason":null}]})";
  for (auto _ : state) {
    // The decoder and its output are new in each iteration, since [DONE] closes the stream. Their
    // construction is therefore timed too, spread over 100 events.
    OpenAiStreamDecoder decoder(stream_decoder_options("openai"));
    ReadyItems out;
    for (int i = 0; i < 100; ++i) decoder.feed(event, out);
    decoder.feed("[DONE]", out);
    benchmark::DoNotOptimize(out);
  }
  // Counts the content events only; the closing [DONE] is left out.
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_DecodeContentEvents);

void BM_BuildRequestForLongHistory(benchmark::State& state) {
  // 200 rounds of a user message, an assistant message with one tool call and the tool's answer
  // make 600 messages. The answer carries the same id as the call, "c0" for the first round.
  std::vector<OpenAiMessage> history;
  for (int i = 0; i < 200; ++i) {
    history.push_back({OpenAiRole::User, "Please look at file " + std::to_string(i), {}, {}, {}});
    history.push_back(
        {OpenAiRole::Assistant,
         "",
         "thinking",
         std::vector<OpenAiToolCall>{{"c" + std::to_string(i), "core_view", {{"file_path", "a"}}}},
         {}});
    history.push_back({OpenAiRole::Tool,
                       R"({"tool_name":"core_view","success":true,"stdout":"line\nline\n"})",
                       {},
                       {},
                       "c" + std::to_string(i)});
  }
  const ChatCompletionsSettings settings{"m", "prompt", 0.7, 1, 0, 0, 8192};
  // Both steps are timed: building the request from the history and turning it into a body. The
  // item rate is in messages, 600 per iteration.
  for (auto _ : state) {
    auto request =
        build_chat_request(settings, history, std::nullopt, true, chat_request_options("openrouter"));
    benchmark::DoNotOptimize(request_body(*request));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(history.size()));
}
BENCHMARK(BM_BuildRequestForLongHistory);

}  // namespace
