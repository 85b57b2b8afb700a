// Saving a live session: its snapshot is built from the session map (modes, rule, title, model)
// and the history handed in, then stored as a revision over what the process last loaded or saved
// of it (a history another writer stored meanwhile is kept as an archived revision). A session
// that is no longer live is not written at all, so a closed or deleted session is never
// re-created with default metadata. A save that names its `owner`, the agent whose history it
// writes, is for that agent's session only: once the id has been deleted and opened again, the
// live session under it is another one, and a Session object still holding the old agent writes
// nothing. Also the automatic-compaction bookkeeping kept in the live entry. Any thread; blocking database
// work runs on the calling thread holding only the session's save lock (store/seen_revision.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "llm/models/message.h"
#include "session/store/snapshot.h"

namespace libdrov::llm::agents {
struct Agent;
}  // namespace libdrov::llm::agents

namespace libdrov::session::execute {

// None when the session is not live (or the map is unusable).
std::optional<store::SessionSnapshot> snapshot_from_session(std::string_view session_id,
                                                            std::vector<llm::models::OpenAiMessage> messages);

// "Failed to persist session snapshot: failed to get session snapshot db: {path and cause}" or
// "...: failed to save session to database" (SQLite's error attached), logged like a failure of
// `log_persist_failure` with the phase "session-save"; success without writing when the session
// is not live.
base::Result<void> persist_session_snapshot(std::string_view session_id,
                                            std::vector<llm::models::OpenAiMessage> messages,
                                            const llm::agents::Agent* owner = nullptr);

// persist_session_snapshot, with a failure only logged: the warning "Failed to persist session
// snapshot ({}). session_id={}, error={}" with the phase label ("user-turn-checkpoint", ...) and
// the failure with all its causes.
void log_persist_failure(std::string_view session_id, std::vector<llm::models::OpenAiMessage> messages,
                         std::string_view phase, const llm::agents::Agent* owner = nullptr);
// The same with `messages` lent to the save: they are as they were when it returns.
void log_persist_failure_lent(std::string_view session_id, std::vector<llm::models::OpenAiMessage>& messages,
                              std::string_view phase, const llm::agents::Agent* owner = nullptr);

struct AutoCompactionState {
  std::optional<std::uint64_t> last_auto_compaction_turn;
  std::optional<std::uint32_t> last_auto_compaction_tokens;
  std::uint32_t auto_compaction_retries = 0;
  friend bool operator==(const AutoCompactionState&, const AutoCompactionState&) = default;
};

// Nothing set and 0 retries for a session that is not live.
AutoCompactionState read_session_state(std::string_view session_id);
// Adds one, stopping at the largest 32-bit value; nothing for a session that is not live.
void increment_auto_compaction_retries(std::string_view session_id);

// Stores the compacted history of a live session as a new revision after moving its
// snapshot.json aside; the backup path or none. Failures are those of the store's archive step,
// logged with the phase "compaction-archive".
base::Result<std::optional<std::string>> archive_compaction_with_backup(
    std::string_view session_id, std::vector<llm::models::OpenAiMessage> messages,
    std::uint32_t tokens_before, std::uint32_t tokens_after, const llm::agents::Agent* owner = nullptr);

}  // namespace libdrov::session::execute
