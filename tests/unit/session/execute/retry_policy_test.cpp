#include "session/execute/retry_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace libdrov::session::execute {
namespace {

using namespace std::chrono_literals;

TEST(RetryPolicy, ClassifiesFailureTexts) {
  struct Row {
    std::string text;
    bool context, rate, rejected, transient;
  };
  const std::vector<Row> rows = {
      {"Error reading stream chunk: CONTEXT_LIMIT_EXCEEDED: too long", true, false, false, false},
      {"openai stream error 400: context_length_exceeded", true, false, false, false},
      {"Model_Context_Window_Exceeded", true, false, false, false},
      {"openai stream error 429: Rate limit reached", false, true, false, false},
      {"RATE LIMIT reached", false, false, false, false},  // that test is case-sensitive
      {"rate limit reached", false, false, false, false},
      {"status code 429 from upstream", false, true, false, false},
      {"RESOURCE_EXHAUSTED: quota", false, true, false, false},
      {"Bad Request: messages", false, false, true, false},
      {"invalid_parameter_error", false, false, true, false},
      {"Failed to initiate LLM stream after max retries: connect refused", false, false, false, true},
      {"error sending request for url", false, false, false, true},
      {"something else", false, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(is_context_limit_failure(row.text), row.context);
    EXPECT_EQ(is_rate_limit_failure(row.text), row.rate);
    EXPECT_EQ(is_rejected_request_failure(row.text), row.rejected);
    EXPECT_EQ(is_transient_failure(row.text), row.transient);
  }
}

TEST(RetryPolicy, ReadsTheDelayTheProviderAskedFor) {
  struct Row {
    std::string text;
    std::chrono::milliseconds delay;
    std::string shown;
  };
  const std::vector<Row> rows = {
      {R"(code 429, description: {"error":{"details":[{"@type":"x"},{"retryDelay":"12.5s"}]}})", 12500ms,
       "12.5s"},
      {R"(description: {"error":{"details":[{"retryDelay":"abc"},{"retryDelay":"3s"}]}})", 3s, "3s"},
      {R"(description: {"error":{"details":"none"}} ... retry in 7s)", 7s, "7s"},
      {"Rate limit: please retry in 7s.", 7s, "7s"},
      {"Rate limit: please retry in  0.25 seconds", 250ms, "250ms"},
      {"Rate limit: please retry in a moment", 5s, "5s"},  // the text before the first "s" is no number
      {"Rate limit: retry in -3s", 5s, "5s"},
      {"Rate limit: retry in 1e400s", 5s, "5s"},
      {"Rate limit", 5s, "5s"},
      {"retry in 90s", 90s, "1m 30s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(rate_limit_delay(row.text), row.delay);
    EXPECT_EQ(format_short_duration(rate_limit_delay(row.text)), row.shown);
  }
  EXPECT_EQ(format_short_duration(60s), "1m");
}

TEST(RetryPolicy, PicksTheFirstTextThatIsNotAFramePrefix) {
  const base::Error provider("openai stream error 401: invalid api key");
  const base::Error wrapped("Agent execution failed",
                            base::Error("Failed to initiate LLM stream after max retries", provider));
  EXPECT_EQ(pick_error_message(wrapped), "openai stream error 401: invalid api key");

  const base::Error all_framed("Error reading stream chunk", base::Error("Tool execution failed"));
  EXPECT_EQ(pick_error_message(all_framed), "Error reading stream chunk: Tool execution failed");

  const base::Error plain("Session not found");
  EXPECT_EQ(pick_error_message(plain), "Session not found");
}

}  // namespace
}  // namespace libdrov::session::execute
