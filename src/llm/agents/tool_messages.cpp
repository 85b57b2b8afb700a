/*
 * Turns whatever a tool call gave back into one ToolResult with the same frame of name, kind,
 * operation and key path. A failure is handled first; then a text is tried as the most specific
 * form and falls through to looser ones: ToolResult JSON, ToolOutput JSON, any JSON, plain text.
 * The order matters, because the first two forms are also valid JSON and would otherwise be taken
 * as mere data. Summaries come from the tool, or from defaults when there is none.
 */
#include "llm/agents/tool_messages.h"

#include <fmt/format.h>

#include <optional>

#include "base/json/read.h"
#include "base/json/write.h"
#include "base/record/read.h"
#include "base/unicode.h"
#include "llm/tools/builtin/core_tool_base.h"
#include "llm/tools/path_policy.h"

namespace libdrov::llm::agents {
namespace {

using tools::ToolResult;

// The byte offset after the first `chars` characters of `text` (each maximal invalid subpart
// counting as one, as char_count does).
std::size_t byte_offset_of_char(std::string_view text, std::size_t chars) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < chars && offset < text.size(); ++i) {
    // offset + 1 lies inside the current character or at its end, and rounding up lands on the
    // next one: from 0, a three-byte character gives 1 and then 3.
    offset = base::unicode::ceil_char_boundary(text, offset + 1);
  }
  return offset;
}

// Missing, empty and whitespace-only summaries all count as blank.
bool is_blank(const std::optional<std::string>& text) { return !text || base::unicode::trim(*text).empty(); }

// Asks the tool for its summaries, or the built-in defaults when the name matched no tool. It
// borrows the pointer and must not outlive the tool.
struct Summaries {
  const tools::Tool* tool;
  std::string input(std::string_view key_path) const {
    return tool ? tool->input_summary(key_path) : tools::builtin::default_input_summary(key_path);
  }
  std::string output(std::string_view text) const {
    return tool ? tool->output_summary(text) : tools::builtin::default_output_summary(text);
  }
};

// The fields that describe the call and not its outcome. They come from the caller, so a result
// cannot change which tool or path it is reported under.
ToolResult frame(std::string_view tool_name, tools::ToolKind kind, tools::ToolOperation operation,
                 std::string key_path) {
  ToolResult r;
  r.version = 1;
  r.tool_name = std::string(tool_name);
  r.kind = kind;
  r.operation = operation;
  r.key_path = std::move(key_path);
  return r;
}

// A tool's own result in the call's frame: its streams cut, blank summaries filled in.
ToolResult from_tool_result(ToolResult r, ToolResult got, const Summaries& summaries) {
  // Only outcome fields are taken from `got`; its own name, kind, operation and key path are
  // dropped in favour of the frame's.
  r.success = got.success;
  r.requires_confirmation = got.requires_confirmation;
  r.executed = got.executed;
  r.data = std::move(got.data);
  r.stdout_text = truncate_tool_output(got.stdout_text, kToolStreamMaxChars);
  r.stderr_text = truncate_tool_output(got.stderr_text, kToolStreamMaxChars);
  r.response_summary = is_blank(got.response_summary) ? std::optional<std::string>("no output")
                                                      : std::move(got.response_summary);
  r.input_summary = is_blank(got.input_summary) ? r.input_summary : std::move(got.input_summary);
  // Computed from the stream after it was cut, so it describes the text that is actually kept.
  r.output_summary =
      is_blank(got.output_summary) ? summaries.output(r.stdout_text) : std::move(got.output_summary);
  return r;
}

}  // namespace

// With a limit of 160,000, a text of 200,000 characters keeps its first 20,000 and last 140,000.
// The marker is added on top, so the result is somewhat longer than the limit. A limit of 20,000
// or less leaves no tail at all.
std::string truncate_tool_output(std::string_view text, std::size_t max_chars) {
  const std::size_t count = base::unicode::char_count(text);
  if (count <= max_chars) return std::string(text);
  const std::size_t head = kTruncationHeadChars < max_chars ? kTruncationHeadChars : max_chars;
  const std::size_t tail = max_chars - head;
  const std::size_t head_end = byte_offset_of_char(text, head);
  // count > max_chars >= tail holds here, so the subtraction cannot wrap around.
  const std::size_t tail_start = byte_offset_of_char(text, count - tail);
  return fmt::format(
      "{}\n\n... [\u26A0\uFE0F Tool output truncated: original {} chars, kept first {} and last {} chars] "
      "...\n\n{}",
      text.substr(0, head_end), count, head, tail, text.substr(tail_start));
}

ToolResult tool_result_to_message(const tools::Tool* tool, std::string_view tool_name,
                                  std::string_view raw_args, tools::ToolKind kind,
                                  tools::ToolOperation operation, base::Result<ToolReply> outcome) {
  // The flag belongs to the calling thread, so this has to run on the thread where the call's flag
  // is set.
  const bool unrestricted = tools::workspace_unrestricted();
  std::string key_path =
      tool ? tool->key_path(raw_args, unrestricted)
           : tools::builtin::key_path_from_raw_args(tool_name, raw_args, nullptr, unrestricted);
  const Summaries summaries{tool};
  ToolResult r = frame(tool_name, kind, operation, key_path);
  r.input_summary = summaries.input(key_path);

  // The message is repeated as summary, stderr and data, and the call counts as executed, even
  // when it timed out or named an unknown tool.
  if (!outcome) {
    const std::string& message = outcome.error().message;
    r.success = false;
    r.requires_confirmation = false;
    r.executed = true;
    r.response_summary = message;
    r.output_summary = summaries.output("");
    r.stderr_text = message;
    r.data = nlohmann::json::object({{"error", message}});
    return r;
  }
  if (auto* got = std::get_if<ToolResult>(&*outcome))
    return from_tool_result(std::move(r), std::move(*got), summaries);
  const std::string& text = std::get<std::string>(*outcome);

  // JSON that reads as a ToolResult but carries another version is not accepted here and goes on
  // to the looser forms.
  if (auto read = base::record::read_json<ToolResult>(text); read && read->version == 1)
    return from_tool_result(std::move(r), std::move(*read), summaries);

  if (auto read = base::record::read_json<tools::ToolOutput>(text)) {
    tools::ToolOutput got = std::move(*read);
    r.stdout_text = truncate_tool_output(got.stdout_text, kToolStreamMaxChars);
    r.stderr_text = truncate_tool_output(got.stderr_text, kToolStreamMaxChars);
    // Success is inferred from stderr: any text there marks the call as failed, even when stdout
    // has content.
    r.success = r.stderr_text.empty();
    r.requires_confirmation = got.requires_confirmation;
    r.executed = got.executed;
    if (got.response_summary) {
      r.response_summary = std::move(got.response_summary);
    } else if (!r.stdout_text.empty()) {
      r.response_summary = fmt::format("stdout {} chars", r.stdout_text.size());
    } else if (!r.stderr_text.empty()) {
      r.response_summary = fmt::format("stderr {} chars", r.stderr_text.size());
    } else {
      r.response_summary = "no output";
    }
    r.output_summary = summaries.output(r.stdout_text);
    r.data = nlohmann::json::object({{"command", got.command}});
    return r;
  }

  // A text that is neither form carries no status of its own, so it counts as a success.
  r.success = true;
  r.requires_confirmation = false;
  r.executed = true;
  // For {"a":1} the stream holds the indented JSON, while the summary gives the length of the text
  // as received, "json 7 chars". Neither this stream nor the plain text below is cut here;
  // execute_tool_call limits the finished message. The value is moved into `data` only after it
  // has been printed.
  if (auto value = base::json::parse(text)) {
    r.stdout_text = base::json::write_pretty(*value);
    r.response_summary = fmt::format("json {} chars", text.size());
    r.output_summary = summaries.output(r.stdout_text);
    r.data = std::move(*value);
    return r;
  }
  r.stdout_text = text;
  r.response_summary = fmt::format("{} chars", text.size());
  r.output_summary = summaries.output(text);
  r.data = nlohmann::json::object({{"raw", text}});
  return r;
}

}  // namespace libdrov::llm::agents
