/*
 * Converts the two enumerations to and from their spellings through the record_names arrays, using
 * an enumerator's value as its index. Each array must therefore follow its enum's order:
 * ToolKind::Delete is 2 and entry 2 is "Delete".
 */
#include "llm/tools/tool_kind.h"

#include <cstddef>

namespace libdrov::llm::tools {

// The index is unchecked, so `kind` must be a declared enumerator, 0 to 12.
std::string_view tool_kind_name(ToolKind kind) { return record_names(kind)[static_cast<std::size_t>(kind)]; }

std::string_view tool_operation_name(ToolOperation operation) {
  return record_names(operation)[static_cast<std::size_t>(operation)];
}

std::optional<ToolKind> tool_kind_from_name(std::string_view name) {
  // The argument only selects the overload; its value is not used.
  const auto names = record_names(ToolKind{});
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<ToolKind>(i);
  }
  return std::nullopt;
}

std::optional<ToolOperation> tool_operation_from_name(std::string_view name) {
  const auto names = record_names(ToolOperation{});
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<ToolOperation>(i);
  }
  return std::nullopt;
}

}  // namespace libdrov::llm::tools
