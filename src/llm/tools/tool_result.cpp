/*
 * Turns the tool records into JSON text, reads a ToolResult back and builds the results of failed
 * calls. Both serialize methods share one helper that maps an exception to an error value. The
 * failure constructors are layered: the skill and crash forms start from tool_result_error, and
 * the crash form then replaces the summary.
 */
#include "llm/tools/tool_result.h"

#include <exception>
#include <new>
#include <utility>

#include "base/json/write.h"
#include "base/record/read.h"
#include "base/record/writer.h"
#include "base/text/truncate.h"

namespace libdrov::llm::tools {

namespace {

// `what` only names the record in the error text; the exception's own message is kept as the
// cause.
template <typename T>
base::Result<std::string> serialize_record(const T& value, std::string_view what) {
  // The writer throws nothing but std::bad_alloc; that still must not leave the module.
  try {
    return base::record::write_text(value);
  } catch (const std::exception& e) {
    return base::fail("Failed to serialize " + std::string(what), base::Error(e.what()));
  }
}

}  // namespace

base::Result<std::string> ToolResult::serialize() const { return serialize_record(*this, "ToolResult"); }

base::Result<std::string> ToolOutput::serialize() const { return serialize_record(*this, "ToolOutput"); }

base::Result<ToolResult> parse_tool_result(std::string_view text) {
  return base::record::read_json<ToolResult>(text);
}

ToolResult tool_result_error(std::string_view tool_name, ToolKind kind, ToolOperation operation,
                             std::string_view message, nlohmann::json data) {
  ToolResult r;
  r.version = 1;
  r.tool_name = std::string(tool_name);
  r.kind = kind;
  r.operation = operation;
  r.success = false;
  r.requires_confirmation = false;
  r.executed = true;
  r.response_summary = std::string(message);
  r.stderr_text = std::string(message);
  r.data = std::move(data);
  return r;
}

ToolResult use_skill_result_error(std::string_view tool_name, std::string_view message, nlohmann::json data) {
  return tool_result_error(tool_name, ToolKind::Skill, ToolOperation::Skill, message, std::move(data));
}

ToolResult tool_crash_result(std::string_view tool_name, std::string_view message) {
  const std::string stderr_text = "Tool panicked: " + std::string(message);
  ToolResult r = tool_result_error(tool_name, ToolKind::Other, ToolOperation::Other, stderr_text,
                                   nlohmann::json::object({{"error", stderr_text}}));
  // Replaces the summary that tool_result_error set to the whole stderr text. The cut applies to
  // the message alone, so with the 7 bytes of "PANIC: " the summary has at most 127 bytes; stderr
  // and `data` keep the message in full.
  r.response_summary = "PANIC: " + std::string(base::text::prefix_within_bytes(message, 120));
  return r;
}

}  // namespace libdrov::llm::tools
