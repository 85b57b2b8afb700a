// Reading the argument text a model wrote for one tool call into a tool's request record: a
// code fence is stripped, one repair pass (control characters in strings escaped, trailing
// commas dropped) and one closing of brackets left open are tried, and the runtime's
// "confirmed" member is taken out. Pure functions; never throw.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json/write.h"
#include "base/record/read.h"
#include "llm/tools/builtin/tool_requests.h"

namespace libdrov::llm::tools::builtin {

// The text without white space around it and, when it starts with three backquotes, without the
// fence line and everything from the last three backquotes on.
std::string strip_code_fence(std::string_view text);
// The same as a view into `text`.
std::string_view code_fence_body(std::string_view text);
// Inside JSON strings: TAB, LF, CR as \t \n \r, other C0 and C1 controls and DEL as \u00xx.
std::string escape_control_chars(std::string_view text);
// Drops each comma (outside strings) followed, past white space, by "}", "]" or the end.
std::string drop_trailing_commas(std::string_view text);
// The text with the brackets still open closed innermost first; none when it ends inside a
// string, nothing is open, or a closing bracket does not match.
std::optional<std::string> close_truncated_json(std::string_view text);
// escape_control_chars followed by drop_trailing_commas.
std::string repair_tool_args_json(std::string_view text);

inline constexpr std::string_view kTruncatedStringHint =
    " hint=Arguments may be truncated inside a JSON string. Split large text into multiple tool calls "
    "(for core_write: first append=false, then append=true) and ensure JSON escaping (\\\\n, \\\\\", "
    "\\\\\\\\).";
inline constexpr std::string_view kDeserializeFailure = "Failed to deserialize tool arguments";

// The arguments as a JSON value, after the repair and closing attempts; fails with
// "Failed to parse tool arguments. first_error={}; after_repair_error={}{}".
base::Result<nlohmann::json> read_tool_args_json(std::string_view raw);

// Whether `value` is an object whose "confirmed" is JSON true; removes that member in any case.
bool take_confirmed(nlohmann::json& value);

template <typename R>
struct ParsedArgs {
  R request;
  bool confirmed = false;
};

// Reads R from an object (member by member) or an array (by position, R::kMinArray to
// R::kMaxArray elements); anything else, or any refusal, fails with
// "Failed to deserialize tool arguments" and the reader's reason as cause.
template <typename R>
base::Result<R> read_tool_request(const nlohmann::json& value) {
  if (value.is_array() && (value.size() < R::kMinArray || value.size() > R::kMaxArray)) {
    return base::fail(std::string(kDeserializeFailure),
                      base::Error("invalid length " + std::to_string(value.size())));
  }
  if (!value.is_object() && !value.is_array()) {
    return base::fail(std::string(kDeserializeFailure),
                      base::Error("invalid type: expected a map or sequence"));
  }
  auto request = base::record::read_json<R>(base::json::write(value));
  if (!request) return base::fail(std::string(kDeserializeFailure), std::move(request.error()));
  return std::move(*request);
}

template <typename R>
base::Result<ParsedArgs<R>> parse_tool_args(std::string_view raw) {
  auto value = read_tool_args_json(raw);
  if (!value) return std::unexpected(std::move(value.error()));
  const bool confirmed = take_confirmed(*value);
  auto request = read_tool_request<R>(*value);
  if (!request) return std::unexpected(std::move(request.error()));
  // A record's own `confirmed` could only come from the array form; a model must not be able to
  // confirm its own call, so only the flag the runtime's member gave counts.
  if constexpr (requires { request->confirmed; }) request->confirmed = false;
  return ParsedArgs<R>{std::move(*request), confirmed};
}

base::Result<ParsedArgs<CoreViewRequest>> parse_view_args(std::string_view raw);
base::Result<ParsedArgs<CoreEditRequest>> parse_edit_args(std::string_view raw);
base::Result<ParsedArgs<CoreWriteRequest>> parse_write_args(std::string_view raw);
base::Result<ParsedArgs<CoreLsArgs>> parse_ls_args(std::string_view raw);
base::Result<ParsedArgs<CoreGlobRequest>> parse_glob_args(std::string_view raw);
base::Result<ParsedArgs<CoreGrepRequest>> parse_grep_args(std::string_view raw);
base::Result<ParsedArgs<CoreTodoWriteRequest>> parse_todo_write_args(std::string_view raw);
base::Result<ParsedArgs<CoreUseSkillRequest>> parse_use_skill_args(std::string_view raw);
base::Result<ParsedArgs<CoreBashRequest>> parse_bash_args(std::string_view raw);
base::Result<ParsedArgs<CoreFetchRequest>> parse_fetch_args(std::string_view raw);
base::Result<ParsedArgs<CoreBrowserRequest>> parse_browser_args(std::string_view raw);
base::Result<ParsedArgs<CoreDiagnosticsRequest>> parse_diagnostics_args(std::string_view raw);

// The data of the failed result a tool gives for unreadable arguments: {"arguments": raw}.
nlohmann::json args_failure_data(std::string_view raw);

}  // namespace libdrov::llm::tools::builtin
