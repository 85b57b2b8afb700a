#include "llm/tools/tool.h"

#include <cstddef>

#include "llm/tools/builtin/core_tool_base.h"

namespace libdrov::llm::tools {

std::string_view tool_kind_name(ToolKind kind) { return record_names(kind)[static_cast<std::size_t>(kind)]; }

std::string_view tool_operation_name(ToolOperation operation) {
  return record_names(operation)[static_cast<std::size_t>(operation)];
}

std::optional<ToolKind> tool_kind_from_name(std::string_view name) {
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

nlohmann::json tool_definition(std::string_view name, std::string_view description,
                               nlohmann::json parameters) {
  nlohmann::json function = nlohmann::json::object();
  function["name"] = std::string(name);
  function["description"] = std::string(description);
  function["parameters"] = std::move(parameters);
  nlohmann::json out = nlohmann::json::object();
  out["function"] = std::move(function);
  out["type"] = "function";
  return out;
}

std::string Tool::input_summary(std::string_view raw_args) const {
  return builtin::default_input_summary(raw_args);
}

std::string Tool::output_summary(std::string_view output) const {
  return builtin::default_output_summary(output);
}

}  // namespace libdrov::llm::tools
