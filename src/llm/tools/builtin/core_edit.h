// core_edit: replaces one unique piece of a file's text, deletes it, or creates a new file, and
// reports the change as a unified diff. An existing file must have been viewed by core_view in
// this process and be unchanged since. execute never throws; every problem is a failed
// ToolResult. Copies share only the process-wide read tracker.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/sections/file_tools.h"
#include "llm/tools/tool.h"

namespace libdrov::llm::tools::builtin {

class CoreEditTool final : public Tool {
 public:
  // Existing files above this size are not edited.
  static constexpr std::size_t kMaxEditableFileSize = 256000;

  CoreEditTool(std::string name, std::string description);
  explicit CoreEditTool(const config::sections::ToolEditConfig& section);

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  ToolKind kind() const override { return ToolKind::Edit; }
  ToolOperation operation() const override { return ToolOperation::Edited; }
  std::string key_path(std::string_view raw_args, bool unrestricted) const override;
  nlohmann::json definition() const override;
  std::unique_ptr<Tool> clone_box() const override { return std::make_unique<CoreEditTool>(*this); }

 private:
  ToolResult run(const ToolCall& call) override;

  std::string name_;
  std::string description_;
};

// A run of whole lines in a text: from the first line's start to the end of the last line's
// content (its "\n" or "\r\n" not included).
struct LineBlock {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const LineBlock&, const LineBlock&) = default;
};

// The one run of lines whose trimmed texts equal the trimmed lines of `old_string`; none when
// `old_string` is blank or no run or several runs match.
std::optional<LineBlock> match_ignoring_indentation(std::string_view text, std::string_view old_string);

// Up to five distinct lines of `text`, as written, whose trimmed text contains the trimmed
// `old_string`, or is contained in it and longer than 5 bytes.
std::vector<std::string> similar_line_suggestions(std::string_view text, std::string_view old_string);

struct EditDiff {
  std::string text;
  std::size_t additions = 0;
  std::size_t removals = 0;
};

// "diff --git a/N b/N", "--- a/N", "+++ b/N" and the hunks with two lines of context.
EditDiff unified_diff(std::string_view old_text, std::string_view new_text, std::string_view name);

}  // namespace libdrov::llm::tools::builtin
