// core_view: shows a window of a text file's lines with their numbers, enters the file in the
// read tracker that core_edit requires, names similar files when the path is missing and answers
// image files with a notice. execute never throws; every problem is a failed ToolResult. Copies
// share only the process-wide read tracker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/sections/file_tools.h"
#include "llm/tools/tool.h"

namespace libdrov::llm::tools::builtin {

class CoreViewTool final : public Tool {
 public:
  static constexpr std::uint64_t kDefaultMaxFileSize = 256000;

  CoreViewTool(std::string name, std::string description, std::uint64_t max_file_size = kDefaultMaxFileSize);
  explicit CoreViewTool(const config::sections::ToolViewConfig& section);

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  ToolKind kind() const override { return ToolKind::Read; }
  ToolOperation operation() const override { return ToolOperation::Explored; }
  std::string key_path(std::string_view raw_args, bool unrestricted) const override;
  nlohmann::json definition() const override;
  std::unique_ptr<Tool> clone_box() const override { return std::make_unique<CoreViewTool>(*this); }

 private:
  ToolResult run(const ToolCall& call) override;

  std::string name_;
  std::string description_;
  std::uint64_t max_file_size_;
};

// default_output_summary of `text`, worked out from its last 16 KB when that is enough, so that
// a long output costs no more than a short one.
std::string tail_output_summary(std::string_view text);

// Up to five canonical paths of entries beside `path` whose lower-cased names share enough of
// their start and end with its name ((prefix + suffix) / shorter length > 0.5), in listing order.
std::vector<std::string> suggest_similar_files(const std::filesystem::path& path);

}  // namespace libdrov::llm::tools::builtin
