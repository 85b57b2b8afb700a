// The records of a compaction that a session kept: the log line with both digests and the
// "session_compacted" session record, for the compactions judged against the context window
// (on request and after a context-limit failure).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "session/compaction/budget.h"

namespace libdrov::session::compaction {

struct KeptCompaction {
  std::string_view mode;        // the record's "mode": "manual", "context_limit_retry"
  std::string_view log_prefix;  // the log line's first word: "manual_compact", ...
  std::uint32_t before_tokens = 0;
  std::uint32_t after_tokens = 0;
  const CompactionBudget& budget;
  std::string_view before_context;
  std::string_view after_context;
  // Written as "backup_path" (null when no backup was made) when the compaction was archived.
  std::optional<std::optional<std::string>> backup_path;
};

void log_kept_compaction(std::string_view session_id, const KeptCompaction& kept);

}  // namespace libdrov::session::compaction
