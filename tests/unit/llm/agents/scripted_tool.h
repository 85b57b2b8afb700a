// A tool whose run is a function the test gives; its copies share that function, so a test can
// see and steer calls made on the blocking pool. `output` makes the plain successful result.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "llm/tools/tool.h"

namespace libdrov::test {

inline llm::tools::ToolResult output(std::string text) {
  llm::tools::ToolResult r;
  r.success = true;
  r.executed = true;
  r.stdout_text = std::move(text);
  return r;
}

class ScriptedTool final : public llm::tools::Tool {
 public:
  using Run = std::function<llm::tools::ToolResult(std::string_view)>;
  ScriptedTool(std::string name, llm::tools::ToolKind kind, Run run, nlohmann::json definition = nullptr)
      : name_(std::move(name)),
        kind_(kind),
        run_(std::make_shared<Run>(std::move(run))),
        definition_(definition.is_null()
                        ? llm::tools::tool_definition(name_, "scripted", {{"type", "object"}})
                        : std::move(definition)) {}

  std::string name() const override { return name_; }
  std::string description() const override { return "scripted"; }
  llm::tools::ToolKind kind() const override { return kind_; }
  llm::tools::ToolOperation operation() const override { return llm::tools::ToolOperation::Other; }
  std::string key_path(std::string_view, bool) const override { return "scripted-key"; }
  nlohmann::json definition() const override { return definition_; }
  std::unique_ptr<llm::tools::Tool> clone_box() const override {
    return std::make_unique<ScriptedTool>(*this);
  }

 private:
  llm::tools::ToolResult run(const llm::tools::ToolCall& call) override { return (*run_)(call.raw_args); }

  std::string name_;
  llm::tools::ToolKind kind_;
  std::shared_ptr<Run> run_;
  nlohmann::json definition_;
};

}  // namespace libdrov::test
