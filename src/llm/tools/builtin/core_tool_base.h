// What every tool shares: key paths (the short text naming what a call works on), input and
// output summaries, labels, the elapsed-time summary of failed calls, argument parsing and the
// lock with recovery. Pure functions unless noted; none throws or fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/runtime/clock.h"
#include "base/text/display_width.h"
#include "llm/tools/builtin/tool_args.h"
#include "llm/tools/builtin/tool_requests.h"
#include "llm/tools/path_policy.h"
#include "llm/tools/recovering_mutex.h"
#include "llm/tools/tool.h"
#include "llm/tools/tool_result.h"

namespace libdrov::llm::tools::builtin {

inline constexpr std::string_view kLogTarget = "libdrov::llm::tools::builtin::core_tool_base";

// White-space runs become single blanks; "*" when empty; over 300 characters, the first 297
// and "...".
std::string default_input_summary(std::string_view text);
// White-space runs become single blanks; "no output" when empty; over 300 characters, the last
// 300 characters without a marker.
std::string default_output_summary(std::string_view text);

// "*" for nothing or a blank text; otherwise the trimmed text, cut to 64 columns with "...".
std::string shorten_label(std::optional<std::string_view> text);

// "{}:{}" of a line range.
std::string line_span_text(std::uint64_t first, std::uint64_t last);

// The display path of a path argument: "*" for nothing, a blank text or "*"; the path resolved by
// the workspace policy; the trimmed text itself when the policy refuses it.
std::string resolve_key_path(std::optional<std::string_view> path, bool unrestricted);
// "{} :: {}": resolve_key_path of the path (of "." when none) and the trimmed pattern ("*" when
// none or blank).
std::string key_path_with_pattern(std::optional<std::string_view> path,
                                  std::optional<std::string_view> pattern, bool unrestricted);
// A key path from argument text the tool's own parser refused, guided by the parameter names of
// `definition` when given and then by the tool's name.
std::string key_path_from_raw_args(std::string_view tool_name, std::string_view raw_args,
                                   const nlohmann::json* definition, bool unrestricted);

// The whole milliseconds of `elapsed` divided by 1000 with two decimals and " s" ("1.23 s");
// "0.00 s" for a negative duration.
std::string elapsed_summary(base::runtime::Duration elapsed);

}  // namespace libdrov::llm::tools::builtin
