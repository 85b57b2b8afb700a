/*
 * Turns the loose JSON around an MCP tool call into display text and a result record. A key path
 * is looked for first through the tool's input schema and then in the arguments alone, ending at
 * "*" when neither fits. Collecting an answer's text and rendering it are separate steps: the
 * first only joins strings, the second decides whether the whole is JSON.
 */
#include "llm/tools/mcp/mcp_tool_base.h"

#include <array>
#include <optional>

#include "base/json/members.h"
#include "base/json/read.h"
#include "base/json/write.h"
#include "base/text/display_width.h"
#include "base/unicode.h"
#include "llm/tools/builtin/core_tool_base.h"

namespace libdrov::llm::tools::mcp {
namespace {

using base::json::string_member;

bool has_member(const nlohmann::json& object, std::string_view key) {
  return object.is_object() && object.contains(key);
}

// The display-width shortening of a member's text; "*" when it is missing or not text.
std::string shortened(const nlohmann::json& args, std::string_view key) {
  const auto text = string_member(args, key);
  return text ? base::text::truncate_display_text(*text) : std::string("*");
}

}  // namespace

nlohmann::json mcp_tool_output_json(const McpToolOutput& output) {
  return nlohmann::json{{"tool_name", output.tool_name},
                        {"content", output.content},
                        {"is_error", output.is_error},
                        {"response_summary", output.response_summary}};
}

std::string mcp_key_path(const nlohmann::json& tool_record, const nlohmann::json& args, bool unrestricted) {
  // Stays null when any level of the schema is absent or not an object, so a malformed schema
  // falls through to the arguments.
  const nlohmann::json* properties = nullptr;
  if (tool_record.is_object()) {
    const auto schema = tool_record.find("inputSchema");
    if (schema != tool_record.end() && schema->is_object()) {
      const auto props = schema->find("properties");
      if (props != schema->end() && props->is_object()) properties = &*props;
    }
  }
  if (properties != nullptr) {
    // List order is priority. The schema alone decides here: if it names "query" and the call
    // omits it, the result is "*", even when another argument is present.
    for (const std::string_view key : {"query", "prompt", "input", "text", "command"}) {
      if (properties->contains(key)) return shortened(args, key);
    }
    if (properties->contains("url")) return builtin::shorten_label(string_member(args, "url"));
    // Tested before the lone "path" case, which would otherwise win and drop the pattern.
    if (properties->contains("path") && properties->contains("pattern")) {
      return builtin::key_path_with_pattern(string_member(args, "path"), string_member(args, "pattern"),
                                            unrestricted);
    }
    if (properties->contains("path"))
      return builtin::resolve_key_path(string_member(args, "path"), unrestricted);
  }
  if (!args.is_object()) return "*";
  // Without a usable schema, a path is shortened like other text and `unrestricted` plays no part.
  for (const std::string_view key : {"query", "prompt", "input", "text", "command", "url", "path"}) {
    if (has_member(args, key)) return shortened(args, key);
  }
  return "*";
}

std::string collect_content_text(const nlohmann::json& result) {
  std::string out;
  if (!result.is_object()) return out;
  const auto content = result.find("content");
  if (content == result.end() || !content->is_array()) return out;
  for (const auto& item : *content) {
    if (const auto text = string_member(item, "text")) out += *text;
  }
  return out;
}

std::string render_mcp_content(std::string_view text) {
  const std::string_view t = base::unicode::trim(text);
  if (t.empty()) return {};
  // Other openings are not parsed, so a bare 42 or true comes back as written.
  if (t.front() != '"' && t.front() != '{' && t.front() != '[') return std::string(t);
  auto value = base::json::parse(t);
  if (!value) return std::string(t);
  if (!value->is_string()) return base::json::write_pretty(*value);
  const std::string_view inner = base::unicode::trim(value->get_ref<const std::string&>());
  // Covers JSON encoded twice: a string whose content is {"a":1} is shown as that object, not as
  // an escaped literal.
  const bool bracketed =
      (inner.starts_with('[') && inner.ends_with(']')) || (inner.starts_with('{') && inner.ends_with('}'));
  if (bracketed) {
    if (auto nested = base::json::parse(inner)) return base::json::write_pretty(*nested);
  }
  return base::json::write_pretty(nlohmann::json(std::string(inner)));
}

}  // namespace libdrov::llm::tools::mcp
