// Compaction on the user's request: the session's history is summarised once, even below the
// automatic trigger, and the result is kept only when it saves at least the configured number of
// tokens. The agent lock is held from reading the history through the summary to installing the
// result, so no turn can slip messages in between. Runs on the calling (worker) thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "session/manager.h"

namespace libdrov::session {

struct ManualCompaction {
  bool changed = false;
  std::uint32_t before_tokens = 0;         // the provider's count of the last request, else an estimate
  std::uint32_t after_tokens = 0;          // the estimate of the next request with the compacted history
  std::optional<std::string> backup_path;  // only when changed and a snapshot.json was moved aside
  friend bool operator==(const ManualCompaction&, const ManualCompaction&) = default;
};

// Whether a compaction from `before` to `after` tokens saves at least `required` (a growth saves 0).
bool keeps_manual_compaction(std::uint32_t before, std::uint32_t after, std::uint32_t required);

// "Failed to load config: {}" before anything changed; once the history is replaced, the failure
// of storing it ("Failed to backup snapshot: {}" or "Failed to persist compacted session snapshot:
// {}") with the compacted history kept in memory.
base::Result<ManualCompaction> compact_session_now(std::string_view session_id,
                                                   const std::shared_ptr<AgentState>& state,
                                                   std::optional<std::string> instructions);

}  // namespace libdrov::session
