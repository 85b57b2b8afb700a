#include "session/execute/live_snapshot.h"

#include <limits>
#include <utility>

#include "llm/agents/agent.h"
#include "logging/logging.h"
#include "session/manager.h"
#include "session/modes.h"
#include "session/store/persist.h"
#include "session/store/snapshot_backup.h"

namespace libdrov::session::execute {
namespace {

constexpr std::string_view kLogTarget = "libdrov::ffi::session_util";

// The entry's persisted fields, copied under the map lock; the messages join outside it.
struct LiveFields {
  AgentMode agent_mode;
  ApprovalMode approval_mode;
  std::optional<std::string> selected_rule_id;
  std::optional<std::string> title;
  CachedModelInfo model;
  std::shared_ptr<store::SeenRevision> seen;
};

store::SessionSnapshot snapshot_of(std::string_view session_id, LiveFields& fields,
                                   std::vector<llm::models::OpenAiMessage> messages) {
  store::SessionSnapshot snapshot;
  snapshot.session_id = std::string(session_id);
  snapshot.agent_mode = std::string(agent_mode_text(fields.agent_mode));
  snapshot.approval_mode = std::string(approval_mode_text(fields.approval_mode));
  snapshot.messages = std::move(messages);
  snapshot.selected_rule_id = std::move(fields.selected_rule_id);
  snapshot.title = std::move(fields.title);
  // The stored model id is the catalogue's, the stored model name the session's own model id.
  snapshot.provider_id = std::move(fields.model.provider_id);
  snapshot.model_id = std::move(fields.model.resolved_model_id);
  snapshot.model_name = std::move(fields.model.model_id);
  snapshot.version = 2;
  return snapshot;
}

// The persisted fields of a live session, or none when it is not live, or when `owner` is given
// and the live session under the id has another agent. The entry's agent handle is set when the
// entry is made and never replaced, so it is read here under the map's lock alone.
std::optional<LiveFields> live_fields(std::string_view session_id, const llm::agents::Agent* owner) {
  auto fields = SessionManager::shared().with_session(session_id, [&](SessionEntry& entry) {
    if (owner != nullptr && (!entry.agent || entry.agent->agent.get() != owner))
      return std::optional<LiveFields>();
    return with_cell(*entry.turn, [&](const TurnState& turn) {
      return std::optional<LiveFields>(LiveFields{entry.agent_mode, entry.approval_mode,
                                                  entry.selected_rule_id, turn.title, turn.cached_model_info,
                                                  entry.seen_revision});
    });
  });
  if (!fields) return std::nullopt;
  return *std::move(fields);
}

// A live session's snapshot with the record of what the process last stored of it.
struct LiveSave {
  store::SessionSnapshot snapshot;
  std::shared_ptr<store::SeenRevision> seen;
};

std::optional<LiveSave> live_save(std::string_view session_id,
                                  std::vector<llm::models::OpenAiMessage> messages,
                                  const llm::agents::Agent* owner) {
  auto fields = live_fields(session_id, owner);
  if (!fields) return std::nullopt;
  return LiveSave{snapshot_of(session_id, *fields, std::move(messages)), std::move(fields->seen)};
}

// Stores a live session's snapshot of `messages`, lent to it: they are moved back once it is
// stored (or the store failed), so the caller keeps them without a copy. Nothing for a session
// that is not live.
base::Result<void> save_live_lent(std::string_view session_id,
                                  std::vector<llm::models::OpenAiMessage>& messages,
                                  const llm::agents::Agent* owner) {
  auto fields = live_fields(session_id, owner);
  if (!fields) return {};
  store::SessionSnapshot snapshot = snapshot_of(session_id, *fields, std::move(messages));
  struct GiveBack {
    std::vector<llm::models::OpenAiMessage>& to;
    store::SessionSnapshot& from;
    ~GiveBack() { to = std::move(from.messages); }
  } give_back{messages, snapshot};
  return store::persist_session_snapshot(snapshot, *fields->seen);
}

base::Result<void> save_live(std::string_view session_id, std::vector<llm::models::OpenAiMessage> messages,
                             const llm::agents::Agent* owner) {
  return save_live_lent(session_id, messages, owner);
}

void log_save_failure(std::string_view session_id, const base::Error& failure, std::string_view phase) {
  logging::log_warn(kLogTarget, "Failed to persist session snapshot ({}). session_id={}, error={}", phase,
                    session_id, failure.chain());
}

}  // namespace

std::optional<store::SessionSnapshot> snapshot_from_session(
    std::string_view session_id, std::vector<llm::models::OpenAiMessage> messages) {
  auto live = live_save(session_id, std::move(messages), nullptr);
  if (!live) return std::nullopt;
  return std::move(live->snapshot);
}

base::Result<void> persist_session_snapshot(std::string_view session_id,
                                            std::vector<llm::models::OpenAiMessage> messages,
                                            const llm::agents::Agent* owner) {
  auto saved = save_live(session_id, std::move(messages), owner);
  if (!saved) log_save_failure(session_id, saved.error(), "session-save");
  return saved;
}

void log_persist_failure(std::string_view session_id, std::vector<llm::models::OpenAiMessage> messages,
                         std::string_view phase, const llm::agents::Agent* owner) {
  auto saved = save_live(session_id, std::move(messages), owner);
  if (!saved) log_save_failure(session_id, saved.error(), phase);
}

void log_persist_failure_lent(std::string_view session_id, std::vector<llm::models::OpenAiMessage>& messages,
                              std::string_view phase, const llm::agents::Agent* owner) {
  auto saved = save_live_lent(session_id, messages, owner);
  if (!saved) log_save_failure(session_id, saved.error(), phase);
}

AutoCompactionState read_session_state(std::string_view session_id) {
  auto state = SessionManager::shared().with_turn_state(session_id, [](const TurnState& turn) {
    return AutoCompactionState{turn.last_auto_compaction_turn, turn.last_auto_compaction_tokens,
                               turn.auto_compaction_retries};
  });
  return state ? *state : AutoCompactionState{};
}

void increment_auto_compaction_retries(std::string_view session_id) {
  (void)SessionManager::shared().with_turn_state(session_id, [](TurnState& turn) {
    if (turn.auto_compaction_retries < std::numeric_limits<std::uint32_t>::max())
      ++turn.auto_compaction_retries;
  });
}

base::Result<std::optional<std::string>> archive_compaction_with_backup(
    std::string_view session_id, std::vector<llm::models::OpenAiMessage> messages,
    std::uint32_t tokens_before, std::uint32_t tokens_after, const llm::agents::Agent* owner) {
  auto live = live_save(session_id, std::move(messages), owner);
  if (!live) return std::optional<std::string>();
  auto archived = store::archive_compaction_with_backup(std::move(live->snapshot), tokens_before,
                                                        tokens_after, live->seen.get());
  if (!archived) log_save_failure(session_id, archived.error(), "compaction-archive");
  return archived;
}

}  // namespace libdrov::session::execute
