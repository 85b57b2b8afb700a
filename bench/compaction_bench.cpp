// The compaction estimate of whole histories (run before every compaction decision) and the
// redaction of a long transcript, on histories of 1,000 and 10,000 mixed-language messages.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/text/redact_secrets.h"
#include "config/sections/session_compaction.h"
#include "session/compaction/budget.h"
#include "session/compaction/digest.h"

namespace {

using libdrov::llm::models::OpenAiMessage;
using libdrov::llm::models::OpenAiRole;

// Roles alternate by index and reasoning goes to indexes 1, 5, 9 and so on, which are all
// assistant messages: history(1000) gives 500 user messages and 500 assistant ones, 250 of them
// with reasoning.
std::vector<OpenAiMessage> history(std::size_t count) {
  std::vector<OpenAiMessage> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string text = "Step " + std::to_string(i) + ": read src/main.rs and fix the loop. ";
    // These 14 characters take 42 bytes in UTF-8, so the byte count of a message is larger than
    // its character count.
    text += "修复循环中的错误并运行测试。";
    for (int r = 0; r < 6; ++r) text += "The function returns early when the list is empty. ";
    out.push_back({i % 2 == 0 ? OpenAiRole::User : OpenAiRole::Assistant,
                   text,
                   i % 4 == 1 ? std::optional<std::string>("Thinking about the loop bounds.") : std::nullopt,
                   {},
                   {}});
  }
  return out;
}

void BM_CompactionBudget(benchmark::State& state) {
  const auto messages = history(static_cast<std::size_t>(state.range(0)));
  const auto settings = libdrov::config::sections::session_compaction_defaults();
  // Adds up content and reasoning once, ahead of the timed loop, for the throughput figure; a
  // message without reasoning adds its content alone.
  std::size_t bytes = 0;
  for (const auto& m : messages)
    bytes += m.content.size() + (m.reasoning_content ? m.reasoning_content->size() : 0);
  for (auto _ : state) {
    auto budget = libdrov::session::compaction::evaluate_compaction_budget(messages, settings, "gpt-4o");
    benchmark::DoNotOptimize(budget);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CompactionBudget)->Arg(1000)->Arg(10000);

void BM_RedactTranscript(benchmark::State& state) {
  std::string text;
  // Each line is 238 bytes (37 of command, 200 of filler and the line break), so the transcript
  // has 476,000 bytes, with one token to find per line.
  for (int i = 0; i < 2000; ++i)
    text += "curl -H 'token=abc' https://h.test/x " + std::string(200, 'y') + "\n";
  for (auto _ : state) {
    auto masked = libdrov::base::text::redact_secrets(text);
    benchmark::DoNotOptimize(masked);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactTranscript);

void BM_DigestLines(benchmark::State& state) {
  // The messages are built before timing starts, so the loop covers the rendering alone.
  const auto messages = history(1000);
  for (auto _ : state) {
    auto text = libdrov::session::compaction::render_digest_lines(messages);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_DigestLines);

}  // namespace
