// The session compaction section: every value when absent, the closed key set with its message,
// the nested token-estimation ratios, and the number kinds of its counts, ratios and size.
#include "config/sections/session_compaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/config/sections/section_cases.h"

namespace libdrov::config::sections {
namespace {

using testing::Case;
using testing::read_section;

// The values when absent, in declared order, with the ratios as their 32-bit floats.
nlohmann::ordered_json absent() {
  // The keys stand in the order the record writes them, and that order counts: `ordered_json`
  // keeps its members as a list, so moving a key makes the comparison fail even when the values
  // agree. The ratios are plain double literals, while the fields are 32-bit floats. 0.95f widened
  // to double is about 0.949999988, which is not equal to 0.95, so the writer has to give the
  // short decimal form of the float for this record to match.
  return {
      {"sess_compress_enabled", true},
      {"sess_compress_trigger_mode", "budget"},
      {"sess_compress_min_remaining_budget_required", 2048},
      {"sess_compress_reserved_response_tokens", 4096},
      {"sess_compress_token_estimation_safety_margin", 1024},
      {"sess_compress_min_token_reduction_required", 128},
      {"sess_compress_trigger_hysteresis_tokens", 1024},
      {"sess_compress_auto_compaction_cooldown_turns", 2},
      {"sess_compress_max_auto_compaction_retries", 1},
      {"sess_compress_summary_output_language", "auto"},
      {"sess_compress_token_estimation_strategy", "hybrid"},
      {"sess_compress_auto_threshold_tokens", 100000},
      {"sess_compress_auto_compact_ratio", 0.95},
      {"sess_compress_target_history_utilization_ratio", 0.7},
      {"sess_compress_target_tokens", 80000},
      {"sess_compress_keep_last_tokens", 20000},
      {"sess_compress_recent_min_turns", 6},
      {"sess_compress_summary_max_tokens", 1200},
      {"sess_compress_tool_digest_max_chars", 2000},
      {"sess_compress_message_overhead_tokens", 6},
      {"sess_compress_token_bytes_per_token", 4.0},
      {"sess_compress_token_estimation", {{"cjk_chars_per_token", 1.5}, {"non_cjk_chars_per_token", 4.0}}}};
}

// The tail of the unknown-key message, compared as exact text. The 22 names follow the order of
// absent(), so a new key goes in at the same position in both. The pieces join into one string
// with nothing between them, which is why the comma and space belong inside the quotes at the end
// of a piece.
const char* const kAllKeys =
    "one of `sess_compress_enabled`, `sess_compress_trigger_mode`, "
    "`sess_compress_min_remaining_budget_required`, "
    "`sess_compress_reserved_response_tokens`, `sess_compress_token_estimation_safety_margin`, "
    "`sess_compress_min_token_reduction_required`, `sess_compress_trigger_hysteresis_tokens`, "
    "`sess_compress_auto_compaction_cooldown_turns`, `sess_compress_max_auto_compaction_retries`, "
    "`sess_compress_summary_output_language`, `sess_compress_token_estimation_strategy`, "
    "`sess_compress_auto_threshold_tokens`, `sess_compress_auto_compact_ratio`, "
    "`sess_compress_target_history_utilization_ratio`, `sess_compress_target_tokens`, "
    "`sess_compress_keep_last_tokens`, `sess_compress_recent_min_turns`, `sess_compress_summary_max_tokens`, "
    "`sess_compress_tool_digest_max_chars`, `sess_compress_message_overhead_tokens`, "
    "`sess_compress_token_bytes_per_token`, `sess_compress_token_estimation`";

// Checks the defaults twice: once as written JSON, which covers names, order and values together,
// and once on the typed fields, where the exact 32-bit floats can be compared without the writer
// in between.
TEST(SessionCompactionSection, DefaultsRecord) {
  EXPECT_EQ(base::record::write_value(session_compaction_defaults()), absent());
  // These two functions give the default texts apart from the record, so they must agree with the
  // `auto` and `hybrid` that absent() lists. Changing a default means changing it in both places.
  EXPECT_EQ(default_summary_language(), "auto");
  EXPECT_EQ(default_estimation_strategy(), "hybrid");
  const SessionCompactionConfig d = session_compaction_defaults();
  // The `f` suffix is needed: against the double 0.95 the float field would be widened to about
  // 0.949999988 and the check would fail.
  EXPECT_EQ(d.sess_compress_auto_compact_ratio, 0.95f);
  EXPECT_EQ(d.sess_compress_target_history_utilization_ratio, 0.7f);
  // The outer parentheses keep the macro from taking the comma inside the braces as the start of a
  // third argument. The values go by position, the CJK ratio first.
  EXPECT_EQ(d.sess_compress_token_estimation, (TokenEstimationConfig{1.5f, 4.0f}));
}

// Each row gives a name, a reader, a TOML text and the expected outcome. A row that fails expects
// the whole message after `error: ` and has no fifth member; a row that loads expects JSON naming
// the keys its text sets, with the record of defaults beside it.
TEST(SessionCompactionSection, ReadingCases) {
  // Both readers take the value under the key `s`, so each document below has to name its section
  // `s`, whether as a table header, an inline table, an array or a bare number.
  const auto s = read_section<session_compaction_config_from_toml>;
  // Reads the ratio pair directly as the section, which lets the rows try its array form and its
  // errors without the outer record around it.
  const auto t = read_section<token_estimation_config_from_toml>;
  // Stands beside the rows of `t` that load. The pair has no per-key defaults when read: a table
  // with one ratio is a missing field, so those rows spell out both.
  const nlohmann::ordered_json ratios = {{"cjk_chars_per_token", 1.5}, {"non_cjk_chars_per_token", 4.0}};
  // The two levels differ in strictness. The section rejects an unknown key, while the ratio table
  // skips one, as with `x = []`. An array of three values loads as a section, the rest coming from
  // the defaults, but a ratio array needs at least two. Counts are 32-bit: 4294967295 loads and
  // 4294967296 fails, though the same number loads for `sess_compress_tool_digest_max_chars`,
  // whose kind is usize. Ratios take integers and negative numbers, but neither strings nor
  // booleans.
  const std::vector<Case> cases = {
      {"empty table is the defaults record", s, "[s]", "{}", absent()},
      {"inline table", s, "s = { sess_compress_enabled = false }", R"({"sess_compress_enabled":false})",
       absent()},
      {"unknown key lists all 22", s, "[s]\nsess_compress_enabled = true\nextra = 1",
       std::string("error: unknown field `extra`, expected ") + kAllKeys},
      {"one letter off is unknown", s, "[s]\nsess_compress_keep_last_token = 1",
       std::string("error: unknown field `sess_compress_keep_last_token`, expected ") + kAllKeys},
      {"kind keys are unknown here too", s, "[s]\ntool_kind = \"x\"",
       std::string("error: unknown field `tool_kind`, expected ") + kAllKeys},
      {"ratios need both keys", s, "[s]\nsess_compress_token_estimation = { cjk_chars_per_token = 2 }",
       "error: missing field `non_cjk_chars_per_token`"},
      {"cjk ratio named first", s, "[s.sess_compress_token_estimation]\nnon_cjk_chars_per_token = 3",
       "error: missing field `cjk_chars_per_token`"},
      {"ratios from integers, other keys skipped", s,
       "[s]\nsess_compress_token_estimation = { cjk_chars_per_token = 2, non_cjk_chars_per_token = 3, x = [] "
       "}",
       R"({"sess_compress_token_estimation":{"cjk_chars_per_token":2.0,"non_cjk_chars_per_token":3.0}})",
       absent()},
      {"ratio table reader", t, "s = { cjk_chars_per_token = 0.1, non_cjk_chars_per_token = -2.5 }",
       R"({"cjk_chars_per_token":0.1,"non_cjk_chars_per_token":-2.5})", ratios},
      {"ratio array ignores a third value", t, "s = [2, 3.5, 9]",
       R"({"cjk_chars_per_token":2.0,"non_cjk_chars_per_token":3.5})", ratios},
      {"ratio array too short", t, "s = [2]",
       "error: invalid length 1, expected struct TokenEstimationConfig with 2 elements"},
      {"empty ratio array", t, "s = []",
       "error: invalid length 0, expected struct TokenEstimationConfig with 2 elements"},
      {"ratio as a string", t, "s = { cjk_chars_per_token = \"2\", non_cjk_chars_per_token = 3 }",
       "error: invalid type: string \"2\", expected f32"},
      {"count of -1", s, "[s]\nsess_compress_keep_last_tokens = -1",
       "error: invalid value: integer `-1`, expected u32"},
      {"count above 32 bits", s, "[s]\nsess_compress_keep_last_tokens = 4294967296",
       "error: invalid value: integer `4294967296`, expected u32"},
      {"largest count", s, "[s]\nsess_compress_keep_last_tokens = 4294967295",
       R"({"sess_compress_keep_last_tokens":4294967295})", absent()},
      {"fractional count", s, "[s]\nsess_compress_keep_last_tokens = 1.5",
       "error: invalid type: floating point `1.5`, expected u32"},
      {"ratio from the integer 1", s, "[s]\nsess_compress_auto_compact_ratio = 1",
       R"({"sess_compress_auto_compact_ratio":1.0})", absent()},
      {"ratio narrowed to 32 bits", s, "[s]\nsess_compress_target_history_utilization_ratio = 0.60",
       R"({"sess_compress_target_history_utilization_ratio":0.6})", absent()},
      {"negative ratio keeps its sign", s, "[s]\nsess_compress_token_bytes_per_token = -0.0",
       R"({"sess_compress_token_bytes_per_token":-0.0})", absent()},
      {"ratio as a flag", s, "[s]\nsess_compress_auto_compact_ratio = true",
       "error: invalid type: boolean `true`, expected f32"},
      {"size above 32 bits", s, "[s]\nsess_compress_tool_digest_max_chars = 4294967296",
       R"({"sess_compress_tool_digest_max_chars":4294967296})", absent()},
      {"negative size", s, "[s]\nsess_compress_tool_digest_max_chars = -1",
       "error: invalid value: integer `-1`, expected usize"},
      {"flag as a string", s, "[s]\nsess_compress_enabled = \"yes\"",
       "error: invalid type: string \"yes\", expected a boolean"},
      {"mode as a number", s, "[s]\nsess_compress_trigger_mode = 1",
       "error: invalid type: integer `1`, expected a string"},
      {"any mode and language text loads", s,
       "[s]\nsess_compress_trigger_mode = \"threshold\"\nsess_compress_summary_output_language = \"Deutsch\"",
       R"({"sess_compress_trigger_mode":"threshold","sess_compress_summary_output_language":"Deutsch"})",
       absent()},
      {"section as a number", s, "s = 5",
       "error: invalid type: integer `5`, expected struct SessionCompactionConfig"},
      {"array form fills the rest from defaults", s, "s = [false, \"x\", 1]",
       R"({"sess_compress_enabled":false,"sess_compress_trigger_mode":"x",
           "sess_compress_min_remaining_budget_required":1})",
       absent()},
  };
  // The table holds only readers and texts, and reading starts here, so a new case needs a row and
  // no further code.
  testing::run_cases(cases);
}

}  // namespace
}  // namespace libdrov::config::sections
