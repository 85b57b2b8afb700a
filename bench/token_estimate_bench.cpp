// The token estimate runs on every streamed fragment and on whole histories before each request:
// a 5 MB conversation of text, tool calls and tool results, and short fragments as a stream
// delivers them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "llm/agents/token_estimate.h"

namespace {

namespace agents = libdrov::llm::agents;
namespace models = libdrov::llm::models;

// Measures token estimation at two scales, a long conversation with tool definitions and a single
// short fragment. The conversation is built on first use and then shared as a constant, so its
// construction stays out of the timing loop. Both inputs mix Chinese characters into English text,
// so both characters-per-token rates come into play.
const std::vector<models::OpenAiMessage>& history() {
  static const std::vector<models::OpenAiMessage> messages = [] {
    std::vector<models::OpenAiMessage> out;
    std::size_t bytes = 0;
    const std::string output(4000, 'x');
    // Stops once the counted size reaches 5 MiB. A turn counts for a little over 4,100 bytes, so
    // this gives about 1,275 turns, or some 3,800 messages.
    for (int i = 0; bytes < (5u << 20); ++i) {
      models::OpenAiMessage user{
          .role = models::OpenAiRole::User,
          .content = "Please look at src/main.cpp and fix the \u4E2D\u6587 label " + std::to_string(i)};
      models::OpenAiMessage assistant{.role = models::OpenAiRole::Assistant, .content = "Reading the file."};
      assistant.tool_calls = std::vector<models::OpenAiToolCall>{
          {.id = "call_" + std::to_string(i),
           .name = "core_view",
           .arguments = nlohmann::json{{"path", "src/main.cpp"}, {"offset", i}, {"limit", 200}}}};
      models::OpenAiMessage tool{
          .role = models::OpenAiRole::Tool, .content = output, .tool_call_id = "call_" + std::to_string(i)};
      // The sizes must be read before the moves below, which leave the strings with unspecified
      // contents.
      bytes += user.content.size() + assistant.content.size() + tool.content.size() + 40;
      out.push_back(std::move(user));
      out.push_back(std::move(assistant));
      out.push_back(std::move(tool));
    }
    return out;
  }();
  return messages;
}

void BM_EstimateHistory(benchmark::State& state) {
  const auto& messages = history();
  // Twenty copies of one small definition, parsed before the loop so that only the estimate is
  // timed.
  const std::vector<nlohmann::json> definitions(
      20, nlohmann::json::parse(R"({"type":"function","function":{"name":"core_view","description":)"
                                R"("Read a file.","parameters":{"type":"object","properties":)"
                                R"({"path":{"type":"string"}}}}})"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(agents::estimate_messages_tokens(
        messages, definitions, agents::kCjkCharsPerToken, agents::kNonCjkCharsPerToken));
  }
  // Uses the 5 MiB target as the size; the counted total passes it by less than one turn.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (5 << 20));
}
BENCHMARK(BM_EstimateHistory)->Unit(benchmark::kMillisecond);

void BM_EstimateFragment(benchmark::State& state) {
  // Two Chinese characters among 22 others, 28 bytes in UTF-8, so byte length and character count
  // differ.
  const std::string fragment = "Let me check the \u914D\u7F6E file";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        agents::estimate_text_tokens(fragment, agents::kCjkCharsPerToken, agents::kNonCjkCharsPerToken));
  }
}
BENCHMARK(BM_EstimateFragment);

}  // namespace
