// core_ls: one workspace directory as an indented tree, directories first, hidden entries and
// ignored names left out, cut at the configured item limit. The tree is read lazily while it is
// rendered, so reading stops at the limit; a directory already on the current path (a symbolic
// link cycle), and in a restricted session a link that leads out of the workspace, is shown
// without descending. Stateless; execute runs on the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "llm/tools/tool.h"

namespace libdrov::llm::tools::builtin {

// Whether an ignore pattern hides an entry of that name: the glob matches the name, or the entry
// is a directory and the pattern is "X/**" with X matching the name (so "build/**" hides the
// directory build but not build.rs or builder).
bool ls_ignore_matches(std::string_view pattern, std::string_view name, bool is_dir);

class CoreLsTool final : public Tool {
 public:
  CoreLsTool(std::string name, std::string description, std::vector<std::string> default_ignore,
             std::uint64_t max_ls_files);

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  ToolKind kind() const override { return ToolKind::Search; }
  ToolOperation operation() const override { return ToolOperation::Explored; }
  std::string key_path(std::string_view raw_args, bool unrestricted) const override;
  nlohmann::json definition() const override;
  std::unique_ptr<Tool> clone_box() const override { return std::make_unique<CoreLsTool>(*this); }

  const std::vector<std::string>& default_ignore() const { return default_ignore_; }
  std::uint64_t max_ls_files() const { return max_ls_files_; }

 private:
  ToolResult run(const ToolCall& call) override;

  std::string name_;
  std::string description_;
  std::vector<std::string> default_ignore_;
  std::uint64_t max_ls_files_;
};

}  // namespace libdrov::llm::tools::builtin
