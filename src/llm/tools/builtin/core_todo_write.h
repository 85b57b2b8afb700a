// core_todo_write: the model's plan as a list of to-do items, checked for shape and returned in
// the result's data. The tool keeps no state; each call's list stands alone.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "llm/tools/tool.h"

namespace libdrov::llm::tools::builtin {

class CoreTodoWriteTool final : public Tool {
 public:
  CoreTodoWriteTool(std::string name, std::string description);

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  ToolKind kind() const override { return ToolKind::Todo; }
  ToolOperation operation() const override { return ToolOperation::Todo; }
  // "*" for no items, the one item's activeForm, or "{n} todos".
  std::string key_path(std::string_view raw_args, bool unrestricted) const override;
  nlohmann::json definition() const override;
  std::unique_ptr<Tool> clone_box() const override { return std::make_unique<CoreTodoWriteTool>(*this); }

 private:
  ToolResult run(const ToolCall& call) override;

  std::string name_;
  std::string description_;
};

}  // namespace libdrov::llm::tools::builtin
