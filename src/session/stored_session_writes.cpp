#include "session/stored_session_writes.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/runtime/fifo_mutex.h"
#include "llm/agents/agent.h"
#include "llm/agents/history.h"
#include "session/store/compaction_archive.h"
#include "session/store/revisions.h"
#include "session/store/row_read.h"
#include "session/store/snapshot_backup.h"
#include "session/store/snapshot_db.h"
#include "session/store/stored_session_edits.h"

namespace libdrov::session {
namespace {

using base::Result;
using base::runtime::FifoMutex;
using base::sqlite::Database;
using llm::models::OpenAiMessage;

// How long a write waits for a short holder of an idle session's agent (a status query, a prompt
// rebuild) before it reports the session busy.
constexpr auto kAgentWait = std::chrono::milliseconds(1000);

// A live session held still: no request of it runs or starts, and nothing else uses its agent.
struct LiveHold {
  std::shared_ptr<AgentState> agent;
  std::shared_ptr<store::SeenRevision> seen;
  std::optional<FifoMutex::Guard> requests;
  std::optional<FifoMutex::Guard> agent_lock;
};

// None when the session is not live (or the map is unusable, which leaves nothing to hold).
// A request holds `requests` from its start to its save, so a busy `requests` fails at once;
// the agent's lock is otherwise held only briefly or by a compaction, which is waited for a
// little. Never waits for a turn: the caller may be the thread that turn's confirmations need.
Result<std::optional<LiveHold>> hold_live_session(SessionManager& sessions, std::string_view session_id) {
  auto found = sessions.with_map([&](SessionMap& map) -> std::optional<LiveHold> {
    SessionEntry* entry = find_session(map, session_id);
    if (entry == nullptr || !entry->agent) return std::nullopt;
    return LiveHold{entry->agent, entry->seen_revision, std::nullopt, std::nullopt};
  });
  if (!found || !*found) return std::optional<LiveHold>();
  LiveHold hold = std::move(**found);
  hold.requests = hold.agent->requests.try_lock();
  if (!hold.requests) return base::fail(std::string(kSessionBusy));
  const auto until = std::chrono::steady_clock::now() + kAgentWait;
  while (!(hold.agent_lock = hold.agent->mutex.try_lock())) {
    if (std::chrono::steady_clock::now() >= until) return base::fail(std::string(kSessionBusy));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::optional<LiveHold>(std::move(hold));
}

Result<std::vector<OpenAiMessage>> parse_messages(std::string_view text) {
  auto messages = llm::models::parse_messages_json(text);
  if (!messages) return base::fail("Failed to parse messages: " + messages.error().message);
  return messages;
}

// Runs `write(db)` for a live or stored session. With a live hold it runs under the session's save
// lock and the hold's `seen` becomes the revision written; `adopt` then hands the written
// messages to the agent (none: the session is dropped from the map instead).
template <class Write>
auto write_session(SessionManager& sessions, std::string_view session_id, Write write,
                   const std::vector<OpenAiMessage>* adopt) -> decltype(write(std::declval<Database&>())) {
  if (auto valid = store::validate_session_id(session_id); !valid) return std::unexpected(valid.error());
  auto hold = hold_live_session(sessions, session_id);
  if (!hold) return std::unexpected(hold.error());
  auto db = store::open_snapshot_db();
  if (!db) return std::unexpected(db.error());
  // Nothing of the session was live at the hold. One opened since (it may be running a request
  // that will save) stays in the map: only a held session is dropped.
  if (!*hold) return write(*db);
  auto written = (*hold)->seen->with([&](std::optional<store::StoredRevision>& seen) {
    auto result = write(*db);
    if (result) {
      auto stored = store::read_stored_revision(*db, session_id);
      seen = stored ? *stored : std::nullopt;
    }
    return result;
  });
  if (!written) return written;
  if (adopt == nullptr) {
    sessions.remove(session_id);
  } else if ((*hold)->agent->agent) {
    llm::agents::import_messages(*(*hold)->agent->agent, *adopt);
  }
  return written;
}

}  // namespace

Result<void> save_stored_session(SessionManager& sessions, store::SessionSnapshot snapshot,
                                 std::string_view messages_json) {
  if (auto valid = store::validate_session_id(snapshot.session_id); !valid)
    return std::unexpected(valid.error());
  auto messages = parse_messages(messages_json);
  if (!messages) return std::unexpected(messages.error());
  snapshot.messages = std::move(*messages);
  const std::string session_id = snapshot.session_id;
  return write_session(
      sessions, session_id, [&](Database& db) { return store::store_snapshot_revision(db, snapshot); },
      &snapshot.messages);
}

Result<void> delete_stored_session(SessionManager& sessions, std::string_view session_id) {
  return write_session(
      sessions, session_id, [&](Database& db) { return store::delete_stored_session(db, session_id); },
      nullptr);
}

Result<void> clear_stored_session(SessionManager& sessions, std::string_view session_id) {
  return write_session(
      sessions, session_id,
      [&](Database& db) { return store::clear_stored_session(db, session_id, store::unix_now_ms()); },
      nullptr);
}

Result<std::int64_t> compact_stored_session(SessionManager& sessions, std::string_view session_id,
                                            std::string_view messages_json, std::int64_t tokens_before,
                                            std::int64_t tokens_after) {
  if (auto valid = store::validate_session_id(session_id); !valid) return std::unexpected(valid.error());
  auto messages = parse_messages(messages_json);
  if (!messages) return std::unexpected(messages.error());
  return write_session(
      sessions, session_id,
      [&](Database& db) {
        return store::archive_compacted_messages(db, nullptr, session_id, *messages, tokens_before,
                                                 tokens_after);
      },
      &*messages);
}

Result<void> restore_stored_session(SessionManager& sessions, std::string_view session_id,
                                    std::int64_t batch) {
  return write_session(
      sessions, session_id,
      [&](Database& db) -> Result<void> {
        auto restored = store::restore_compact_batch(db, session_id, batch);
        if (!restored) return std::unexpected(restored.error());
        return {};
      },
      nullptr);
}

}  // namespace libdrov::session
