// The interface every agent tool implements (built-in tools and MCP tools alike), the two
// enumerations that classify a call, and the function-calling definition offered to a model.
// Operations other than `execute` are pure reads; `execute` blocks and never throws: every
// problem of a call is a ToolResult with success false.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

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

// {"function": {"description", "name", "parameters"}, "type": "function"}; `parameters` is the
// tool's JSON schema of type "object".
nlohmann::json tool_definition(std::string_view name, std::string_view description,
                               nlohmann::json parameters);

class Tool {
 public:
  virtual ~Tool() = default;

  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  virtual ToolKind kind() const = 0;
  virtual ToolOperation operation() const = 0;
  // The second operation slot callers may name; it always answers operation().
  ToolOperation tool_operation() const { return operation(); }
  // The short text naming what one call works on; `unrestricted` is the path-policy setting of
  // the call. Never fails: unusable arguments give "*" or the raw trimmed text.
  virtual std::string key_path(std::string_view raw_args, bool unrestricted) const = 0;
  // default_input_summary and default_output_summary unless a tool has reason to differ.
  virtual std::string input_summary(std::string_view raw_args) const;
  virtual std::string output_summary(std::string_view output) const;
  // Built afresh on each call from the tool's name and description.
  virtual nlohmann::json definition() const = 0;
  // Runs one call on the calling (blocking) thread and returns the ToolResult as compact JSON.
  // Fails only with "Failed to serialize ToolResult". Reads the calling thread's unrestricted
  // flag (path_policy.h) once on entry.
  virtual base::Result<std::string> execute(std::string_view raw_args) = 0;
  // An independent copy: texts and lists copied, shared handles shared.
  virtual std::unique_ptr<Tool> clone_box() const = 0;
};

}  // namespace libdrov::llm::tools
