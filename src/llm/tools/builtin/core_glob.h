// core_glob: the workspace files whose paths match a glob, newest first. It asks `rg --files`
// first (its ignore files and hidden-file rules apply) and walks the tree itself when rg is
// missing, fails or lists nothing. Both searches list every match before sorting, so the order is
// newest-first over all of them and the total is exact. Stateless; runs on the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "llm/tools/tool.h"

namespace libdrov::llm::tools::builtin {

class CoreGlobTool final : public Tool {
 public:
  CoreGlobTool(std::string name, std::string description, std::uint64_t max_glob_results);

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  ToolKind kind() const override { return ToolKind::Search; }
  ToolOperation operation() const override { return ToolOperation::Explored; }
  std::string key_path(std::string_view raw_args, bool unrestricted) const override;
  nlohmann::json definition() const override;
  std::unique_ptr<Tool> clone_box() const override { return std::make_unique<CoreGlobTool>(*this); }

  std::uint64_t max_glob_results() const { return max_glob_results_; }

 private:
  ToolResult run(const ToolCall& call) override;

  std::string name_;
  std::string description_;
  std::uint64_t max_glob_results_;
};

}  // namespace libdrov::llm::tools::builtin
