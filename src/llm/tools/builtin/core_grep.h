// core_grep: lines of workspace files that match a regular expression (or literal text), with
// optional context, files newest first. It asks `rg --json` first, reading its events as they
// arrive and killing it once one match past the limit has shown the list is cut; when rg is
// missing, fails or finds nothing it searches by itself with RE2 over the search walk. Context
// lines stay with their match. Stateless; runs on the calling thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "llm/tools/builtin/tool_requests.h"
#include "llm/tools/tool.h"

namespace libdrov::llm::tools::builtin {

struct GrepMatch {
  std::string path;
  std::string line;
  std::uint64_t line_number = 0;
  std::uint64_t start_row_num = 0;
  std::uint64_t end_row_num = 0;
  friend bool operator==(const GrepMatch&, const GrepMatch&) = default;
};

struct GrepOutput {
  std::vector<GrepMatch> matches;
  std::string pattern;
  std::uint64_t total_count = 0;  // the matches reported
  bool truncated = false;         // more matches exist than the limit let through
};

// The search without rg. Fails with "Failed to compile regex pattern" or "Failed to compile
// literal pattern", the glob's own text for an `include` that is not a valid glob, or
// kSearchCancelled (search_walk.h) when `stop` is requested before the walk ends.
base::Result<GrepOutput> native_grep(const CoreGrepRequest& request, const std::filesystem::path& root,
                                     std::uint64_t limit, std::stop_token stop);

// The rg search; none when rg cannot run, exits with code 2, runs out of time, is stopped before
// it finds anything or finds nothing.
std::optional<GrepOutput> rg_grep(const CoreGrepRequest& request, const std::filesystem::path& root,
                                  std::uint64_t limit, std::stop_token stop);

class CoreGrepTool final : public Tool {
 public:
  CoreGrepTool(std::string name, std::string description, std::uint64_t max_grep_results);

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  ToolKind kind() const override { return ToolKind::Search; }
  ToolOperation operation() const override { return ToolOperation::Explored; }
  std::string key_path(std::string_view raw_args, bool unrestricted) const override;
  nlohmann::json definition() const override;
  std::unique_ptr<Tool> clone_box() const override { return std::make_unique<CoreGrepTool>(*this); }

  std::uint64_t max_grep_results() const { return max_grep_results_; }

 private:
  ToolResult run(const ToolCall& call) override;

  std::string name_;
  std::string description_;
  std::uint64_t max_grep_results_;
};

}  // namespace libdrov::llm::tools::builtin
