// The pure parts of an MCP tool call: the key path of a call from the tool's schema and its
// arguments, the text collected from a "tools/call" answer and how it is rendered, and the
// record kept in a result's `data`. Pure functions; never throw.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace libdrov::llm::tools::mcp {

inline constexpr std::string_view kBaseLogTarget = "libdrov::llm::tools::mcp::mcp_tool_base";
inline constexpr std::string_view kUnknownToolName = "unknown_mcp_tool";

// The record placed in a completed call's `data` (written with sorted keys).
struct McpToolOutput {
  std::string tool_name;
  std::string content;
  bool is_error = false;
  std::string response_summary;
};
nlohmann::json mcp_tool_output_json(const McpToolOutput& output);

// The key path of one call: decided by the first of the schema's properties among query,
// prompt, input, text, command, url, path (with pattern); without such properties, by the
// first of those members the arguments hold; "*" when nothing fits.
std::string mcp_key_path(const nlohmann::json& tool_record, const nlohmann::json& args, bool unrestricted);

// The "text" members of the answer's "content" items joined with nothing between them.
std::string collect_content_text(const nlohmann::json& result);

// The trimmed text; a JSON text is shown pretty-printed, a JSON string holding an object or
// array as that value pretty-printed, any other JSON string as its quoted literal.
std::string render_mcp_content(std::string_view text);

}  // namespace libdrov::llm::tools::mcp
