// A live session as one JavaScript `Session` object drives it: the session's id, the agent state
// it shares with the session's entry and the object's own pending-confirmation slot. Every
// operation of the binding on a session is a member here, so the binding only converts values.
// Copies share the agent state and the slot; any thread may call the members. `sessions` must
// outlive the object; turns, their events and the snapshots they save address the session by id
// in SessionManager::shared(), so a session that runs or saves must live there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/runtime/clock.h"
#include "llm/agents/agent.h"
#include "session/confirmation.h"
#include "session/core_event.h"
#include "session/history/history_export.h"
#include "session/latency_check.h"
#include "session/manager.h"
#include "session/manual_compaction.h"
#include "session/model_options.h"
#include "session/modes.h"

namespace libdrov::session {

class LiveSession {
 public:
  // The live entry of the id (reused) or a new one, with a fresh, empty slot of its own; the
  // failures of execute::open_session. Waits while MCP servers start.
  static base::Result<LiveSession> open(SessionManager& sessions, std::string_view session_id);
  // The ids of the live sessions in map order; "Failed to lock session manager".
  static base::Result<std::vector<std::string>> list(SessionManager& sessions);

  // `pending` is the object's own slot: a fresh one unless a caller shares it on purpose.
  LiveSession(SessionManager& sessions, std::string session_id, std::shared_ptr<AgentState> agent,
              PendingSlot pending = std::make_shared<PendingConfirmationSlot>());

  const std::string& id() const { return session_id_; }

  // Makes `sink` the session's one subscriber and restarts numbering at 1; "Session not found" or
  // "Failed to lock session manager". Never waits.
  base::Result<void> subscribe(std::shared_ptr<EventSink> sink) const;
  // Drops the subscriber; a session that is gone, or an unusable map, is ignored.
  void unsubscribe() const;

  // One user request, from the turn to the saved snapshot (execute_with_auto_compaction); waits
  // for the agent's lock, so requests of one session run one after the other, and on `clock`
  // between retries.
  base::Result<llm::agents::TurnResult> execute(
      std::string_view text, base::runtime::Clock& clock = base::runtime::steady_clock()) const;
  // Hands the decision to this object's pending confirmation (deliver_confirmation).
  base::Result<void> confirm_tool(std::string_view request_id, std::string decision) const;
  // Logs "cancel_called", trips the session's running turn and then withdraws this object's
  // pending confirmation; true when a turn was running. Never waits for a lock that a turn holds, and
  // never fails: a session that is gone has nothing to stop.
  bool cancel() const;
  // For the JavaScript object that is gone (collected, or its environment ended): nothing can
  // answer this object's confirmations any more, so the one a turn waits for, and any it asks
  // later, ends as a closed channel. The turn itself goes on.
  void close_confirmations() const;
  // Logs "history_cleared", empties the history and the session's token figures (waiting for a
  // running request to end, its save included), then saves the snapshot without messages; the
  // save's failure, with the history empty all the same. Works on the agent state even when the
  // session is gone from the map.
  base::Result<void> clear_history() const;

  // "Session not found" or "Failed to lock session manager".
  base::Result<AgentMode> agent_mode() const;
  base::Result<ApprovalMode> approval_mode() const;
  // Only the exact names are modes: any other text fails as agent_mode_named does and changes
  // nothing. The new mode is in force at once (the gateway reads it at the next call); then the
  // system prompt is rebuilt (waiting for the agent's lock) and the metadata row rewritten, whose
  // failures leave the mode as set.
  base::Result<void> set_agent_mode(std::string_view text) const;
  // As set_agent_mode, without a prompt: the new mode is stored, then the metadata row rewritten.
  base::Result<void> set_approval_mode(std::string_view text) const;

  // The choices the agent's provider entries give; waits for the agent's lock.
  base::Result<std::vector<ModelOption>> available_models() const;
  // The history as the front end sees it; waits for the agent's lock.
  base::Result<std::vector<history::ExportedMessage>> history() const;
  // switch_session_model; waits for the agent's lock.
  base::Result<void> set_model(std::string_view provider_id, std::string_view model_name) const;
  // compact_session_now; waits for the agent's lock.
  base::Result<ManualCompaction> compact(std::optional<std::string> instructions) const;

  // check_session_latency; blocks for at most the probe's limit, never for the agent.
  base::Result<LatencyResult> check_latency() const;
  // reload_session_config; waits for MCP servers and the agent's lock.
  base::Result<void> reload_config() const;
  // reload_session_skills; the number of skills found.
  base::Result<std::uint32_t> reload_skills() const;
  // session_rule_status and enabled_skill_count; never wait.
  base::Result<bool> rule_status() const;
  base::Result<std::uint32_t> enabled_skill_count() const;

 private:
  SessionManager* sessions_;
  std::string session_id_;
  std::shared_ptr<AgentState> agent_;
  PendingSlot pending_;
};

// Trips the running turn of every session in `sessions` (as cancel() does for one), for a process
// that is about to exit; the number of turns tripped. Never waits for a lock that a turn holds.
std::size_t cancel_every_turn(SessionManager& sessions);

}  // namespace libdrov::session
