/*
 * Runs a request in stages under the agent state's request lock, which is held until the result is
 * returned. The turn executes while a cancel signal sits in the session's turn state. Its history
 * then goes through a compaction check that weighs token counts, cooldown and retry count. That
 * check either stores a compacted history itself or leaves the plain one for the caller to save.
 * Turn number, title, config stamp and compaction counters live in the shared turn state, while
 * the agent is read and changed under its own mutex. Failures of the turn, the config load or the
 * storing end the request early.
 */
#include "session/execute/execute_flow.h"

#include <limits>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "config/load.h"
#include "llm/agents/history.h"
#include "llm/agents/token_estimate.h"
#include "llm/billing/token_stats.h"
#include "logging/logging.h"
#include "session/compaction/budget.h"
#include "session/compaction/compact_history.h"
#include "session/compaction/digest.h"
#include "session/compaction/token_math.h"
#include "session/event_log.h"
#include "session/execute/live_snapshot.h"
#include "session/execute/open_session.h"
#include "session/execute/turn.h"

namespace libdrov::session::execute {
namespace {

using llm::models::OpenAiMessage;
namespace compaction = session::compaction;

// Sticks at the maximum instead of wrapping to 0. Zero is also the answer when the session's turn
// state cannot be reached, and post_request_compaction takes it as "turn unknown" and applies no
// cooldown.
std::uint64_t count_turn(std::string_view session_id) {
  auto turn = SessionManager::shared().with_turn_state(session_id, [](TurnState& state) {
    if (state.turn_count < std::numeric_limits<std::uint64_t>::max()) ++state.turn_count;
    return state.turn_count;
  });
  return turn ? *turn : 0;
}

// A stamp of 0 gives nothing to compare and skips the check. The comparison happens inside the
// turn state callback, the reload only after it has returned. The reload's result is dropped, so
// the turn goes ahead either way.
void reload_when_config_changed(std::string_view session_id, const std::shared_ptr<AgentState>& state) {
  const std::uint64_t stamp = config_files_stamp();
  if (stamp == 0) return;
  auto stale = SessionManager::shared().with_turn_state(
      session_id, [&](const TurnState& turn) { return turn.config_stamp < stamp; });
  if (stale && *stale) (void)reload_session_config(SessionManager::shared(), session_id, state);
}

void set_title_once(std::string_view session_id, std::string_view user_text) {
  (void)SessionManager::shared().with_turn_state(session_id, [&](TurnState& turn) {
    if (!turn.title) turn.title = std::string(base::unicode::trim(user_text));
  });
}

// Counts the bytes that do not have the form 10xxxxxx, which in valid UTF-8 gives the number of
// code points: "é" is C3 A9, the second byte is a continuation, so the count is 1.
std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// An absent value becomes an explicit JSON null, so the event keeps the key.
nlohmann::json optional_number(std::optional<std::uint32_t> value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

std::string debug_optional(std::optional<std::uint32_t> value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

// Puts the request's signal into the entry, and takes it out again (only if it is still this
// request's) when the turn ends.
class PublishedCancel {
 public:
  PublishedCancel(std::string_view session_id, std::shared_ptr<CancelSignal> signal)
      : session_id_(session_id), signal_(std::move(signal)) {
    (void)SessionManager::shared().with_turn_state(session_id_,
                                                   [&](TurnState& turn) { turn.cancel_signal = signal_; });
  }
  ~PublishedCancel() {
    (void)SessionManager::shared().with_turn_state(session_id_, [&](TurnState& turn) {
      if (turn.cancel_signal == signal_) turn.cancel_signal.reset();
    });
  }
  // A copy's destructor would take the signal out of the turn state while the original is still in
  // scope.
  PublishedCancel(const PublishedCancel&) = delete;
  PublishedCancel& operator=(const PublishedCancel&) = delete;

 private:
  std::string session_id_;
  std::shared_ptr<CancelSignal> signal_;
};

// Save leaves storing the history to the caller, whether compaction was switched off, skipped or
// changed nothing.
enum class CompactionEnd { Save, Archived };

// The post-request compaction; Archived when the compacted history has been stored.
// `known_estimate`, when given, is estimate_agent_request_tokens of `final_messages`.
base::Result<CompactionEnd> post_request_compaction(std::string_view session_id, std::uint64_t turn,
                                                    const std::shared_ptr<AgentState>& state,
                                                    std::vector<OpenAiMessage>& final_messages,
                                                    std::optional<std::uint32_t> known_estimate) {
  auto config = config::load_app_config();
  if (!config) return base::fail("Failed to load config: " + config.error().chain());
  const auto settings = config->session_compaction;

  std::string provider_id, model_id;
  std::optional<std::uint32_t> actual_input;
  std::uint32_t request_estimate = 0;
  {
    // Held only to read the agent and to estimate, and released before the budget check and the
    // summarising, which can take long.
    auto guard = state->mutex.lock();
    const llm::agents::Agent& agent = *state->agent;
    provider_id = agent.provider.provider_id;
    model_id = agent.provider.model;
    // A recorded usage describes the prompt that was sent. Once the history has been replaced it
    // no longer fits, and the estimate is used instead.
    if (agent.last_usage_record && !agent.history_replaced_since_usage) {
      actual_input = agent.last_usage_record->input_tokens;
    }
    request_estimate =
        known_estimate ? *known_estimate : estimate_agent_request_tokens(agent, final_messages);
  }
  // With 90000 recorded input tokens and an estimate of 70000 the basis is 90000; without a usable
  // record it is 70000.
  const std::uint32_t basis = actual_input.value_or(request_estimate);
  const std::string_view source = actual_input ? "actual_input_tokens" : "estimated_prompt_input_tokens";
  const compaction::CompactionBudget budget =
      compaction::evaluate_compaction_budget(final_messages, settings, model_id);
  compaction::log_compaction_budget("post_request_auto", session_id, budget, basis, source, actual_input,
                                    request_estimate);

  const AutoCompactionState compaction_state = read_session_state(session_id);
  const auto& last_turn = compaction_state.last_auto_compaction_turn;
  // With the last compaction at turn 10 and a cooldown of 3, turns 11 to 13 are skipped and turn
  // 14 (distance 4) may compact. A turn at or below the last one counts as distance 0, which keeps
  // the unsigned subtraction from wrapping.
  const bool in_cooldown =
      last_turn && turn != 0 &&
      (turn > *last_turn ? turn - *last_turn : 0) <= settings.sess_compress_auto_compaction_cooldown_turns;
  // The counter grows with each attempt that changes nothing and returns to 0 after a stored
  // compaction. With a maximum of 2, the third attempt is refused.
  const bool retries_exhausted =
      compaction_state.auto_compaction_retries >= settings.sess_compress_max_auto_compaction_retries;

  if (!settings.sess_compress_enabled) return CompactionEnd::Save;
  // The server's input also counts the tool definitions and the system prompt. When only they
  // put it over the trigger, the history has nothing worth summarising: that is a skip, not a
  // compaction that failed, and it leaves the retry budget alone.
  if (retries_exhausted || in_cooldown || basis <= budget.hysteresis_trigger_tokens || !budget.over_trigger) {
    // Records the inputs of every condition above, so a skip can be traced to its cause. A basis
    // exactly equal to the hysteresis trigger is a skip too.
    log_session_event(session_id, "session_compaction_skipped",
                      {{"estimated_tokens", budget.estimated_tokens},
                       {"auto_compaction_basis_tokens", basis},
                       {"auto_compaction_token_source", source},
                       {"actual_input_tokens", optional_number(actual_input)},
                       {"trigger_tokens", budget.trigger_tokens},
                       {"hysteresis_trigger_tokens", budget.hysteresis_trigger_tokens},
                       {"history_over_trigger", budget.over_trigger},
                       {"in_cooldown", in_cooldown},
                       {"cooldown_turns", settings.sess_compress_auto_compaction_cooldown_turns},
                       {"retry_exhausted", retries_exhausted},
                       {"retry_count", compaction_state.auto_compaction_retries},
                       {"max_retries", settings.sess_compress_max_auto_compaction_retries}});
    return CompactionEnd::Save;
  }

  // Has to be rendered before final_messages is overwritten with the compacted history below.
  const std::string before_context = compaction::render_digest_lines(final_messages);
  compaction::CompactionOutcome outcome = compaction::compact_history(
      final_messages, config->providers, std::nullopt, provider_id, model_id, settings, false);
  if (!outcome.changed) {
    // Uses up one retry; the history is then saved as it stands.
    increment_auto_compaction_retries(session_id);
    return CompactionEnd::Save;
  }
  const std::string after_context = compaction::render_digest_lines(outcome.messages);
  const std::uint32_t saved = compaction::sub_tokens(basis, outcome.after_tokens);
  logging::log_info(
      compaction::kCompactionLogTarget,
      "auto_compact session_id={} before_tokens={} after_tokens={} saved_tokens={} "
      "estimated_tokens_before={} auto_compaction_basis={} token_source={} actual_input_tokens={} "
      "trigger_tokens={}\n\n<context_before>\n{}\n</context_before>\n\n<context_after>\n{}\n"
      "</context_after>",
      session_id, basis, outcome.after_tokens, saved, budget.estimated_tokens, basis, source,
      debug_optional(actual_input), budget.trigger_tokens, before_context, after_context);
  // Copied, not moved: the same messages still go into the agent and then into the archive. The
  // caller's history is updated through this reference.
  final_messages = outcome.messages;
  {
    // The agent takes the compacted history before it is stored, so if the archive fails the agent
    // already works with the shorter one.
    auto guard = state->mutex.lock();
    llm::agents::import_messages(*state->agent, outcome.messages);
  }
  // The agent pointer names the owner: if the session is gone or its id now belongs to another
  // agent, nothing is written. That yields an empty path, not an error, and is logged below as a
  // null backup_path.
  auto backup = archive_compaction_with_backup(session_id, std::move(outcome.messages), basis,
                                               outcome.after_tokens, state->agent.get());
  if (!backup) return std::unexpected(backup.error());
  log_session_event(session_id, "session_compacted",
                    {{"mode", "auto"},
                     {"before_tokens", basis},
                     {"after_tokens", outcome.after_tokens},
                     {"saved_tokens", saved},
                     {"estimated_tokens_before", budget.estimated_tokens},
                     {"auto_compaction_basis_tokens", basis},
                     {"auto_compaction_token_source", source},
                     {"actual_input_tokens", optional_number(actual_input)},
                     {"trigger_tokens", budget.trigger_tokens},
                     {"before_context", before_context},
                     {"after_context", after_context},
                     {"backup_path", *backup ? nlohmann::json(**backup) : nlohmann::json(nullptr)}});
  (void)SessionManager::shared().with_turn_state(session_id, [&](TurnState& live) {
    // Reached only after the archive succeeded, so a failed one starts no cooldown and clears no
    // retries.
    live.last_auto_compaction_turn = turn;
    live.last_auto_compaction_tokens = basis;
    live.auto_compaction_retries = 0;
  });
  return CompactionEnd::Archived;
}

}  // namespace

std::uint32_t estimate_agent_request_tokens(const llm::agents::Agent& agent,
                                            const std::vector<OpenAiMessage>& messages) {
  // The figure of build_request_messages of `messages`, counted without copying them.
  std::uint32_t total =
      llm::agents::estimate_messages_tokens(messages, *llm::agents::build_tool_definitions(agent), 1.5, 4.0);
  // The system message is counted separately because it is not part of `messages`, with the same
  // ratios so the figures can be added. The saturating sum keeps a huge request from wrapping to a
  // small number that would look within budget.
  if (auto system_message = llm::agents::request_system_message(agent, messages)) {
    total =
        llm::billing::saturating_add(total, llm::agents::estimate_message_tokens(*system_message, 1.5, 4.0));
  }
  return total;
}

base::Result<llm::agents::TurnResult> execute_with_auto_compaction(std::string_view session_id,
                                                                   std::string_view user_text,
                                                                   const std::shared_ptr<AgentState>& state,
                                                                   const PendingSlot& pending,
                                                                   base::runtime::Clock& clock) {
  // Logged before the request lock is taken, so a request still waiting for its predecessor
  // already shows in the log.
  log_session_event(session_id, "execute_called", {{"prompt_chars", scalar_count(user_text)}});
  // Held to the end: a second request of the session starts once this one has saved.
  auto request = state->requests.lock();

  // Published before anything waits for the agent (a compaction or a model change may hold it,
  // both for the reload of a changed configuration and for the turn), so a cancel that comes
  // meanwhile stops the request before it reaches the model. The requests of a session run one
  // after another: no running request's signal is replaced here.
  auto cancel = std::make_shared<CancelSignal>();
  std::uint64_t turn = 0;
  // The lambda bounds the life of the published signal: it is withdrawn as soon as the turn ends,
  // before compaction and saving. The turn number lives outside because the compaction check needs
  // it.
  auto outcome = [&] {
    const PublishedCancel published(session_id, cancel);
    turn = count_turn(session_id);
    reload_when_config_changed(session_id, state);
    set_title_once(session_id, user_text);
    return execute_turn(user_text, state, session_id, pending, cancel, clock);
  }();
  // After a failed turn nothing is compacted or saved here.
  if (!outcome) return std::unexpected(outcome.error());

  auto compacted =
      post_request_compaction(session_id, turn, state, outcome->history, outcome->history_estimate);
  if (!compacted) return std::unexpected(compacted.error());
  if (*compacted == CompactionEnd::Save) {
    // Skipped after an archive, which has already stored the compacted history. The agent pointer
    // again keeps this history from being written under an id that another agent now holds.
    if (auto saved = persist_session_snapshot(session_id, std::move(outcome->history), state->agent.get());
        !saved) {
      return std::unexpected(saved.error());
    }
  }
  // The explicit move is needed because a member of a local is not moved implicitly on return.
  return std::move(outcome->result);
}

}  // namespace libdrov::session::execute
