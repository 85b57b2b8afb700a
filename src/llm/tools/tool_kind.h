// The two enumerations that classify a tool call, with their spellings in results and events.
// Pure; never fail.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace libdrov::llm::tools {

enum class ToolKind : std::uint8_t {
  Read,
  Edit,
  Delete,
  Move,
  Search,
  Execute,
  Think,
  Fetch,
  Browser,
  Todo,
  Skill,
  Mcp,
  Other,
};

// How the front end groups a call.
enum class ToolOperation : std::uint8_t { Bash, Explored, Edited, Todo, Skill, Mcp, Other };

// The spellings in results and events, in enumerator order (also used by the record reader).
constexpr auto record_names(ToolKind) {
  return std::array<std::string_view, 13>{"Read",  "Edit",    "Delete", "Move",  "Search", "Execute", "Think",
                                          "Fetch", "Browser", "Todo",   "Skill", "Mcp",    "Other"};
}
constexpr auto record_names(ToolOperation) {
  return std::array<std::string_view, 7>{"Bash", "Explored", "Edited", "Todo", "Skill", "Mcp", "Other"};
}

std::string_view tool_kind_name(ToolKind kind);
std::string_view tool_operation_name(ToolOperation operation);
// The value of a spelling above, matched exactly; none for any other text.
std::optional<ToolKind> tool_kind_from_name(std::string_view name);
std::optional<ToolOperation> tool_operation_from_name(std::string_view name);

}  // namespace libdrov::llm::tools
