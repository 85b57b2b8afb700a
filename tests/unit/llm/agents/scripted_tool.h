// A tool whose run is a function the test gives; its copies share that function, so a test can
// see and steer calls made on the blocking pool.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "llm/tools/tool.h"

namespace libdrov::test {

class ScriptedTool final : public llm::tools::Tool {
 public:
  using Run = std::function<base::Result<std::string>(std::string_view)>;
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
  base::Result<std::string> execute(std::string_view raw_args) override { return (*run_)(raw_args); }
  std::unique_ptr<llm::tools::Tool> clone_box() const override {
    return std::make_unique<ScriptedTool>(*this);
  }

 private:
  std::string name_;
  llm::tools::ToolKind kind_;
  std::shared_ptr<Run> run_;
  nlohmann::json definition_;
};

}  // namespace libdrov::test
