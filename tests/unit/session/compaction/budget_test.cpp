/*
 * Pins the arithmetic that decides when a session is compacted and to what size. Text is costed by
 * bytes or characters, message costs are summed from that, and the sum is compared with a trigger
 * worked out from the model's context window and the settings. The tests follow this path from a
 * single text to the finished CompactionBudget and its log line. Rows start from compiled_in() or
 * absent() and change a few settings, so their figures depend on those two sets of defaults.
 */
#include "session/compaction/budget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "catalogue/config_llm_default.h"
#include "config/app_config.h"
#include "llm/agents/token_estimate.h"

namespace libdrov::session::compaction {
namespace {

using llm::models::OpenAiRole;

// The settings of the compiled-in configuration text.
SessionCompactionConfig compiled_in() {
  auto config = config::embedded_app_config();
  // ASSERT_TRUE would not compile here, since it returns without a value from a function that must
  // return settings. After a failure the caller goes on with default-made settings, so its own
  // figures may fail too.
  EXPECT_TRUE(config) << config.error().chain();
  return config ? config->session_compaction : SessionCompactionConfig{};
}

// The settings of an absent section.
SessionCompactionConfig absent() { return config::sections::session_compaction_defaults(); }

// Serves both as an input that forces saturation and as the result expected from it.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(CharEstimate, CountsCjkAndOtherCharactersApart) {
  struct Case {
    std::string name;
    std::string text;
    // Both ratios are characters per token, so a larger ratio means a lower cost.
    float cjk;
    float other;
    std::uint32_t expected;
  };
  // Each class is rounded up before adding: "ab" with one ideograph is ceil(1 / 1.5) + ceil(2 / 4)
  // = 2. Ratios 1 and 1000 reveal the class: three Hangul syllables cost 3 as CJK, three
  // full-width marks ceil(3 / 1000) = 1 as others. In the last row \xff and \xfe count one each
  // and the cut-off pair \xe4\xb8 counts one, making 3.
  const std::vector<Case> cases = {
      {"empty", "", 1.5f, 4.0f, 0},
      {"empty with broken ratios", "", 0.0f, kNaN, 0},
      {"three letters", "abc", 1.5f, 4.0f, 1},
      {"four letters", "abcd", 1.5f, 4.0f, 1},
      {"five letters", "abcde", 1.5f, 4.0f, 2},
      {"two ideographs", "\u4e00\u4e8c", 1.5f, 4.0f, 2},
      {"two letters and an ideograph, rounded apart", "ab\u4e00", 1.5f, 4.0f, 2},
      {"ratio 0 acts as 0.1", "abcdefghij", 1.5f, 0.0f, 100},
      {"negative and NaN ratios act as 0.1", "\u4e00a", -3.0f, kNaN, 20},
      {"ideographic comma is CJK", "\u3001", 1.0f, 1000.0f, 1},
      {"Hangul syllable is CJK", "\uac00\uac00\uac00", 1.0f, 1000.0f, 3},
      {"full-width mark is other", "\uff01\uff01\uff01", 1.0f, 1000.0f, 1},
      {"Hangul Jamo is other", "\u1100\u1100", 1.0f, 1000.0f, 1},
      {"extension B is CJK", "\U00020000\U0002EBEF", 1.0f, 1000.0f, 2},
      {"compatibility supplement is other", "\U0002F800", 1.0f, 1000.0f, 1},
      {"each invalid subpart is one other character", "\xff\xfe\xe4\xb8", 1.5f, 1.0f, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(llm::agents::estimate_text_tokens(c.text, c.cjk, c.other), c.expected) << c.name;
  }
}

TEST(CompactionEstimate, StrategyChoosesBytesCharactersOrTheLarger) {
  // Six ideographs: 18 bytes give ceil(18 / 4) = 5 by bytes, ceil(6 / 1.5) = 4 by characters.
  const std::string ideographs = "\u4e00\u4e8c\u4e09\u56db\u4e94\u516d";
  struct Case {
    std::string name;
    std::string strategy;
    float bytes_per_token;
    std::string text;
    std::uint32_t expected;
  };
  // Empty text costs 1 here, but 0 in estimate_text_tokens. The divisor 1 row separates the paths:
  // eight letters would be 8 by bytes, yet model gives 2. With a divisor of 0.1, "abc" costs 3 /
  // 0.1 = 30.
  const std::vector<Case> cases = {
      {"empty text by bytes", "bytes", 4.0f, "", 1},
      {"empty text by model", "model", 4.0f, "", 1},
      {"empty text hybrid", "hybrid", 4.0f, "", 1},
      {"bytes", "bytes", 4.0f, ideographs, 5},
      {"model", "model", 4.0f, ideographs, 4},
      {"hybrid takes the larger", "hybrid", 4.0f, ideographs, 5},
      {"upper case with blanks reads as bytes", "  BYTES\t", 4.0f, ideographs, 5},
      {"mixed case reads as model", "Model", 4.0f, ideographs, 4},
      {"unknown word reads as hybrid", "words", 4.0f, ideographs, 5},
      {"ASCII where characters win", "model", 1.0f, "abcdefgh", 2},
      {"divisor below 0.1 acts as 0.1", "bytes", 0.0f, "abc", 30},
      {"NaN divisor acts as 0.1", "bytes", kNaN, "abc", 30},
      {"a large divisor still gives 1", "bytes", 1e30f, "abc", 1},
  };
  for (const auto& c : cases) {
    SessionCompactionConfig settings = absent();
    settings.sess_compress_token_estimation_strategy = c.strategy;
    settings.sess_compress_token_bytes_per_token = c.bytes_per_token;
    EXPECT_EQ(compaction_estimate_text_tokens(c.text, settings), c.expected) << c.name;
  }
}

TEST(CompactionEstimate, MessageCostIsOverheadRoleContentAndReasoning) {
  struct Case {
    std::string name;
    OpenAiMessage message;
    std::uint32_t overhead;
    std::uint32_t expected;
  };
  // With overhead 6, an empty user message costs 6 + 1 for the role + 1 for the content = 8.
  // Absent reasoning, {}, adds nothing, while present but empty reasoning adds 1. An assistant's
  // role costs 3.
  const std::vector<Case> cases = {
      {"empty user message", {OpenAiRole::User, "", {}, {}, {}}, 6, 8},
      {"empty reasoning still counts 1", {OpenAiRole::User, "", "", {}, {}}, 6, 9},
      {"assistant with text and reasoning",
       {OpenAiRole::Assistant, "abcdefgh", "abcde", {}, {}},
       6,
       6 + 3 + 2 + 2},
      {"tool calls and call ids do not count",
       {OpenAiRole::Assistant,
        "",
        {},
        std::vector<llm::models::OpenAiToolCall>{{"c", "core_ls", {{"p", "x"}}}},
        "id"},
       6,
       6 + 3 + 1},
      {"overhead saturates", {OpenAiRole::Tool, "", {}, {}, {}}, kMax, kMax},
  };
  for (const auto& c : cases) {
    SessionCompactionConfig settings = absent();
    settings.sess_compress_message_overhead_tokens = c.overhead;
    EXPECT_EQ(CompactionEstimator(settings).message(c.message), c.expected) << c.name;
  }
}

TEST(CompactionBudget, TriggerAndTargetFollowTheModeAndWindow) {
  struct Case {
    std::string name;
    SessionCompactionConfig settings;
    std::uint32_t window;
    std::uint32_t trigger;
    std::uint32_t target;
  };
  SessionCompactionConfig auto_mode = absent();
  auto_mode.sess_compress_trigger_mode = "auto";
  SessionCompactionConfig auto_no_ratio = auto_mode;
  auto_no_ratio.sess_compress_auto_compact_ratio = 0.0f;
  SessionCompactionConfig other_word = auto_mode;
  other_word.sess_compress_trigger_mode = "whatever";
  SessionCompactionConfig budget_upper = compiled_in();
  budget_upper.sess_compress_trigger_mode = " BUDGET ";
  SessionCompactionConfig fixed_target = compiled_in();
  fixed_target.sess_compress_target_history_utilization_ratio = 0.0f;
  SessionCompactionConfig negative_target = absent();
  negative_target.sess_compress_target_history_utilization_ratio = -1.0f;
  SessionCompactionConfig nan_target = absent();
  nan_target.sess_compress_target_history_utilization_ratio = kNaN;
  // Zero shows that the fixed target is returned as it stands, without the minimum of 1 that the
  // ratio path has.
  nan_target.sess_compress_target_tokens = 0;
  SessionCompactionConfig huge_reserve = compiled_in();
  // Adding the other reserves must stop at the limit; a sum that wrapped to a small number would
  // leave nearly all of the kMax window free.
  huge_reserve.sess_compress_reserved_response_tokens = kMax;
  SessionCompactionConfig tiny_cap = auto_mode;
  tiny_cap.sess_compress_auto_compact_ratio = 0.00001f;  // cap below 1: the threshold stays
  SessionCompactionConfig nan_cap = auto_mode;
  nan_cap.sess_compress_auto_compact_ratio = kNaN;

  // Budget mode triggers at the window less the reserves, at least 1: 128000 - 24576 = 103424
  // compiled in, 128000 - 7168 = 120832 with absent keys. The target is a share of that remainder,
  // rounded down: 103424 * 0.6 gives 62054, 120832 * 0.7 gives 84582. Auto mode takes the smaller
  // of threshold and cap, so 64000 * 0.95 = 60800 wins over 100000, while the target still follows
  // the remainder.
  const std::vector<Case> cases = {
      {"compiled-in, 128000", compiled_in(), 128000, 103424, 62054},
      {"compiled-in, 20000: reserve exceeds the window", compiled_in(), 20000, 1, 1},
      {"compiled-in, window 0", compiled_in(), 0, 1, 1},
      {"mode word trimmed and folded", budget_upper, 128000, 103424, 62054},
      {"absent keys, budget mode", absent(), 128000, 120832, 84582},
      {"auto: threshold below 95 % of the window", auto_mode, 128000, 100000, 84582},
      {"auto: 95 % of a smaller window", auto_mode, 64000, 60800, 39782},
      {"auto without ratio: the threshold", auto_no_ratio, 64000, 100000, 39782},
      {"any other word acts as auto", other_word, 64000, 60800, 39782},
      {"auto: a cap below 1 leaves the threshold", tiny_cap, 64000, 100000, 39782},
      {"auto: NaN ratio leaves the threshold", nan_cap, 64000, 100000, 39782},
      {"target ratio 0: the fixed target, larger than the window", fixed_target, 20000, 1, 80000},
      {"negative target ratio: the fixed target", negative_target, 128000, 120832, 80000},
      {"NaN target ratio: the fixed target, 0 allowed", nan_target, 128000, 120832, 0},
      {"reserve sums saturate", huge_reserve, kMax, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trigger_tokens_for_window(c.settings, c.window), c.trigger) << c.name;
    EXPECT_EQ(target_tokens_for_window(c.settings, c.window), c.target) << c.name;
  }
}

TEST(CompactionBudget, ContextWindowIsLookedUpByTheExactCatalogueId) {
  const std::uint32_t fallback = static_cast<std::uint32_t>(catalogue::model_defaults().context_window);
  // A changed catalogue default stops the test here, before the rows that rely on it.
  ASSERT_EQ(fallback, 131072u);
  struct Case {
    std::string model;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"gpt-4o", 128000},
      {"openai:gpt-4o", 128000},
      {"a:openai:gpt-4o", fallback},  // only the first prefix goes
      {"GPT-4o", fallback},           // no case folding
      {" gpt-4o", fallback},          // no trimming
      {"no-such-model", fallback},
      {"", fallback},
  };
  for (const auto& c : cases) EXPECT_EQ(model_context_window(c.model), c.expected) << c.model;
}

TEST(CompactionBudget, EvaluatesTheWholeRecord) {
  const std::vector<OpenAiMessage> two = {{OpenAiRole::User, "", {}, {}, {}},
                                          {OpenAiRole::Assistant, "abcdefgh", {}, {}, {}}};  // 8 + 11
  // Auto mode allows an exact trigger: the threshold of 19 equals the cost of the two messages,
  // which shows that over means strictly greater.
  SessionCompactionConfig at_trigger = compiled_in();
  at_trigger.sess_compress_trigger_mode = "auto";
  at_trigger.sess_compress_auto_threshold_tokens = 19;
  at_trigger.sess_compress_trigger_hysteresis_tokens = 0;
  // 19 exceeds the trigger of 18 but not 18 + 1, so just the first flag is set.
  SessionCompactionConfig over = at_trigger;
  over.sess_compress_auto_threshold_tokens = 18;
  over.sess_compress_trigger_hysteresis_tokens = 1;
  // Cost and hysteresis trigger both stop at kMax, and as kMax is not greater than itself,
  // over_hysteresis_trigger stays false.
  SessionCompactionConfig saturated = compiled_in();
  saturated.sess_compress_message_overhead_tokens = kMax;
  saturated.sess_compress_trigger_hysteresis_tokens = kMax;

  struct Case {
    std::string name;
    std::vector<OpenAiMessage> messages;
    SessionCompactionConfig settings;
    std::string model;
    CompactionBudget expected;
  };
  // The compiled-in hysteresis trigger is 103424 + 4096 = 107520. An unknown model gets the
  // fallback window: 131072 - 24576 = 106496, and 0.6 of that rounds down to 63897.
  const std::vector<Case> cases = {
      {"empty list", {}, compiled_in(), "gpt-4o", {0, 128000, 103424, 107520, 62054, false, false}},
      {"equal to the trigger is not over",
       two,
       at_trigger,
       "gpt-4o",
       {19, 128000, 19, 19, 62054, false, false}},
      {"over the trigger, not over the hysteresis",
       two,
       over,
       "gpt-4o",
       {19, 128000, 18, 19, 62054, true, false}},
      {"sums saturate", two, saturated, "unknown", {kMax, 131072, 106496, kMax, 63897, true, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(evaluate_compaction_budget(c.messages, c.settings, c.model), c.expected) << c.name;
  }
}

// Basis figure and label come from the arguments, not the budget, so 4800 stands beside an
// estimate of 5000. An optional count prints as Some(n) or None, and a present 0 is Some(0).
TEST(CompactionBudget, LogLineNamesEveryFigure) {
  const CompactionBudget budget{5000, 128000, 103424, 107520, 62054, false, false};
  EXPECT_EQ(
      format_compaction_budget("post_request_auto", "s-1", budget, 4800, "actual_input_tokens", 4800,
                               std::nullopt),
      "compaction_budget phase=post_request_auto session_id=s-1 basis_tokens=4800 "
      "basis_label=actual_input_tokens actual_input_tokens=Some(4800) estimated_prompt_input_tokens=None "
      "estimated_session_tokens=5000 context_window=128000 trigger_tokens=103424 "
      "hysteresis_trigger_tokens=107520 target_tokens=62054 over_trigger=false "
      "over_hysteresis_trigger=false");
  const CompactionBudget over{kMax, 1, 1, 2, 1, true, true};
  EXPECT_EQ(
      format_compaction_budget("preflight", "", over, kMax, "projected_session_estimate", std::nullopt, 0),
      "compaction_budget phase=preflight session_id= basis_tokens=4294967295 "
      "basis_label=projected_session_estimate actual_input_tokens=None estimated_prompt_input_tokens=Some(0) "
      "estimated_session_tokens=4294967295 context_window=1 trigger_tokens=1 hysteresis_trigger_tokens=2 "
      "target_tokens=1 over_trigger=true over_hysteresis_trigger=true");
}

}  // namespace
}  // namespace libdrov::session::compaction
