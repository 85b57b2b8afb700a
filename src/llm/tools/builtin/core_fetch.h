// core_fetch: downloads one web resource by GET and returns it as Markdown, as wrapped plain
// text or as the raw body (fetch_worker.h). The fetch runs on a thread of its own that the call
// joins; execute never throws, and every problem, the page's or the call's, is a failed
// ToolResult. The record is immutable; calls may run on several threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/sections/file_tools.h"
#include "llm/tools/builtin/fetch_worker.h"
#include "llm/tools/tool.h"

namespace libdrov::llm::tools::builtin {

class CoreFetchTool final : public Tool {
 public:
  CoreFetchTool(std::string name, std::string description, FetchSettings settings = {});
  explicit CoreFetchTool(const config::sections::ToolFetchConfig& section, FetchSettings settings = {});

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  ToolKind kind() const override { return ToolKind::Fetch; }
  ToolOperation operation() const override { return ToolOperation::Explored; }
  // The URL shortened to a label; for unreadable arguments, what key_path_from_raw_args finds.
  std::string key_path(std::string_view raw_args, bool unrestricted) const override;
  nlohmann::json definition() const override;
  std::unique_ptr<Tool> clone_box() const override { return std::make_unique<CoreFetchTool>(*this); }

 private:
  ToolResult run(const ToolCall& call) override;

  std::string name_;
  std::string description_;
  FetchSettings settings_;
};

}  // namespace libdrov::llm::tools::builtin
