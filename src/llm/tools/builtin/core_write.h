// core_write: creates a file, replaces its whole text or appends to it, and reports the change
// as a full line listing with the numbers of added and removed lines. One call holds at most the
// chunk limit of characters, and content over it is refused before huge argument text is read
// whole; a file this process wrote is not written again once its modification time has moved on
// since. execute never throws; every problem is a failed ToolResult. Copies share the
// process-wide write_state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "config/sections/file_tools.h"
#include "llm/tools/path_policy.h"
#include "llm/tools/recovering_mutex.h"
#include "llm/tools/tool.h"

namespace libdrov::llm::tools::builtin {

// When core_write last wrote a file and the modification time the file had right after.
struct WriteRecord {
  WallTime written_at;
  WallTime modified_at;
  friend bool operator==(const WriteRecord&, const WriteRecord&) = default;
};

struct WriteState {
  RecoveringMutex mutex;
  std::map<std::string, WriteRecord> records;  // guarded by mutex; key: the resolved path's text
};

// The one record of written files of the process; never cleared.
WriteState& write_state();

class CoreWriteTool final : public Tool {
 public:
  // The content limit when the configuration cannot say (it cannot be loaded).
  static constexpr std::uint64_t kFallbackChunkLimit = 1000;
  // Existing files above this size are neither overwritten nor appended to.
  static constexpr std::uint64_t kMaxExistingFileSize = 256000;

  // Asked on every call for the largest number of characters one call may write. Without one the
  // tool uses configured_chunk_limit.
  using ChunkLimit = std::function<std::uint64_t()>;

  CoreWriteTool(std::string name, std::string description, ChunkLimit chunk_limit = nullptr);
  explicit CoreWriteTool(const config::sections::ToolWriteConfig& section, ChunkLimit chunk_limit = nullptr);

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  ToolKind kind() const override { return ToolKind::Edit; }
  ToolOperation operation() const override { return ToolOperation::Edited; }
  std::string key_path(std::string_view raw_args, bool unrestricted) const override;
  nlohmann::json definition() const override;
  std::unique_ptr<Tool> clone_box() const override { return std::make_unique<CoreWriteTool>(*this); }

 private:
  ToolResult run(const ToolCall& call) override;

  std::string name_;
  std::string description_;
  ChunkLimit chunk_limit_;
};

// The chunk limit of the default model of the configuration loaded afresh; kFallbackChunkLimit
// when the configuration cannot be loaded.
std::uint64_t configured_chunk_limit();

// The number of lines of a text: pieces ending after "\n", and a non-empty last piece.
std::size_t count_lines(std::string_view text);

}  // namespace libdrov::llm::tools::builtin
