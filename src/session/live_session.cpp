/*
 * Carries out the operations on one session, mostly by handing the id, the shared agent state or
 * the confirmation slot to the functions that do the work. The history is reached through the
 * agent state under its mutex, the modes and the cancel signal through the session's entry in the
 * map. The members can be const because they change what the pointers lead to, not the object's
 * own fields.
 */
#include "session/live_session.h"

#include <utility>

#include "session/event_log.h"
#include "session/events.h"
#include "session/execute/execute_flow.h"
#include "session/execute/live_snapshot.h"
#include "session/execute/open_session.h"
#include "session/model_switch.h"
#include "session/session_prompt.h"
#include "session/skills_reload.h"
#include "session/status_queries.h"
#include "session/store/compaction_archive.h"

namespace libdrov::session {
namespace {

// The new mode is not passed in, only the id is, so a caller must have changed the entry before
// this call. The updated value is dropped and just a failure is handed on.
base::Result<void> update_meta(std::string_view session_id) {
  auto updated = store::update_snapshot_meta(execute::snapshot_from_session(session_id, {}));
  if (!updated) return std::unexpected(std::move(updated.error()));
  return {};
}

}  // namespace

base::Result<LiveSession> LiveSession::open(SessionManager& sessions, std::string_view session_id) {
  auto opened = execute::open_session(sessions, session_id);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // The slot is left to the constructor's default, so two objects opened on one session share the
  // agent but not their pending confirmations.
  return LiveSession(sessions, std::move(opened->session_id), std::move(opened->agent));
}

base::Result<std::vector<std::string>> LiveSession::list(SessionManager& sessions) {
  return sessions.with_map([](SessionMap& map) { return list_session_ids(map); });
}

LiveSession::LiveSession(SessionManager& sessions, std::string session_id, std::shared_ptr<AgentState> agent,
                         PendingSlot pending)
    : sessions_(&sessions),
      session_id_(std::move(session_id)),
      agent_(std::move(agent)),
      pending_(std::move(pending)) {}

base::Result<void> LiveSession::subscribe(std::shared_ptr<EventSink> sink) const {
  return subscribe_events(*sessions_, session_id_, std::move(sink));
}

void LiveSession::unsubscribe() const { unsubscribe_events(*sessions_, session_id_); }

base::Result<llm::agents::TurnResult> LiveSession::execute(std::string_view text,
                                                           base::runtime::Clock& clock) const {
  return execute::execute_with_auto_compaction(session_id_, text, agent_, pending_, clock);
}

base::Result<void> LiveSession::confirm_tool(std::string_view request_id, std::string decision) const {
  return deliver_confirmation(*pending_, session_id_, request_id, std::move(decision));
}

bool LiveSession::cancel() const {
  log_session_event(session_id_, "cancel_called");
  // The turn holds the agent, not the turn lock, while it runs: taking the signal never waits
  // for it. It is tripped before the confirmation is withdrawn, so a call that waited wakes to a
  // stopped turn and does not go on as a call the user refused.
  auto signal = sessions_->with_turn_state(
      session_id_, [](TurnState& turn) { return std::exchange(turn.cancel_signal, nullptr); });
  // Two checks in one: the result fails when the session is gone, and the pointer inside is null
  // when no turn runs. As the exchange above took the signal out, a second cancel of the same turn
  // finds null and returns false.
  const bool tripped = signal && *signal;
  if (tripped) (*signal)->trip();
  drop_pending_confirmation(*pending_);
  return tripped;
}

void LiveSession::close_confirmations() const { close_confirmation_slot(*pending_); }

// Collects the signals under the locks and trips them afterwards. Taking each one out of its entry
// means a turn is counted once, even if this runs twice; a manager that is already poisoned gives
// no signals, and the result is 0.
std::size_t cancel_every_turn(SessionManager& sessions) {
  std::vector<std::shared_ptr<CancelSignal>> signals;
  (void)sessions.with_map([&](SessionMap& map) {
    for (auto& [id, entry] : map) {
      if (auto signal = with_cell(*entry.turn,
                                  [](TurnState& turn) { return std::exchange(turn.cancel_signal, nullptr); }))
        signals.push_back(std::move(signal));
    }
  });
  // Tripped outside the locks: a waking turn may want them at once.
  for (const auto& signal : signals) signal->trip();
  return signals.size();
}

base::Result<void> LiveSession::clear_history() const {
  log_session_event(session_id_, "history_cleared");
  // Between requests, as requests run one after another, and held to the save: a running
  // request's own save would otherwise store the history this clear has just emptied.
  auto request = agent_->requests.lock();
  std::vector<llm::models::OpenAiMessage> emptied;
  {
    // The inner scope frees the agent's mutex before the save, while `requests` stays held so that
    // no new request can start in between.
    auto guard = agent_->mutex.lock();
    agent_->agent->history.clear();
    agent_->agent->history_replaced_since_usage = true;
    agent_->agent->session_tokens = {};
    emptied = agent_->agent->history;
  }
  return execute::persist_session_snapshot(session_id_, std::move(emptied), agent_->agent.get());
}

base::Result<AgentMode> LiveSession::agent_mode() const {
  return sessions_->with_session(session_id_, [](const SessionEntry& entry) { return entry.agent_mode; });
}

base::Result<ApprovalMode> LiveSession::approval_mode() const {
  return sessions_->with_session(session_id_, [](const SessionEntry& entry) { return entry.approval_mode; });
}

base::Result<void> LiveSession::set_agent_mode(std::string_view text) const {
  auto mode = agent_mode_named(text);
  if (!mode) return std::unexpected(std::move(mode.error()));
  // The mode is changed and the prompt inputs are taken in one locked step, so the inputs belong
  // to this mode even if another thread sets a different one right after.
  auto inputs = sessions_->with_session(session_id_, [&](SessionEntry& entry) {
    entry.agent_mode = *mode;
    return SessionPromptInputs::of(entry);
  });
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  // Done after the map's lock is released: the rebuild waits for the agent's mutex, which comes
  // before the map in the lock order.
  if (auto applied = apply_session_prompt(*inputs, agent_.get()); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  return update_meta(session_id_);
}

base::Result<void> LiveSession::set_approval_mode(std::string_view text) const {
  auto mode = approval_mode_named(text);
  if (!mode) return std::unexpected(std::move(mode.error()));
  auto stored =
      sessions_->with_session(session_id_, [&](SessionEntry& entry) { entry.approval_mode = *mode; });
  if (!stored) return std::unexpected(std::move(stored.error()));
  return update_meta(session_id_);
}

base::Result<std::vector<ModelOption>> LiveSession::available_models() const {
  auto guard = agent_->mutex.lock();
  // Without an agent there are no choices: an empty list, not a failure.
  if (!agent_->agent) return std::vector<ModelOption>{};
  return model_options(agent_->agent->provider.entries);
}

base::Result<std::vector<history::ExportedMessage>> LiveSession::history() const {
  auto guard = agent_->mutex.lock();
  // The export takes its list by value, so this passes a copy and the live history keeps its
  // messages.
  return history::export_history(agent_->agent->history);
}

base::Result<void> LiveSession::set_model(std::string_view provider_id, std::string_view model_name) const {
  return switch_session_model(session_id_, agent_, provider_id, model_name);
}

base::Result<ManualCompaction> LiveSession::compact(std::optional<std::string> instructions) const {
  return compact_session_now(session_id_, agent_, std::move(instructions));
}

base::Result<LatencyResult> LiveSession::check_latency() const {
  return check_session_latency(*sessions_, session_id_);
}

base::Result<void> LiveSession::reload_config() const {
  return execute::reload_session_config(*sessions_, session_id_, agent_);
}

base::Result<std::uint32_t> LiveSession::reload_skills() const {
  return reload_session_skills(*sessions_, session_id_);
}

base::Result<bool> LiveSession::rule_status() const { return session_rule_status(*sessions_, session_id_); }

base::Result<std::uint32_t> LiveSession::enabled_skill_count() const {
  // The qualifier is needed: inside the class the plain name finds this member, which takes no
  // arguments, and hides the free function.
  return session::enabled_skill_count(*sessions_, session_id_);
}

}  // namespace libdrov::session
