/*
 * Carries one user message through the agent and turns whatever happens into an outcome, an Error
 * event or an End event. execute_turn wires the callbacks, lets preflight_compaction shrink the
 * history, appends the message and keeps the result as a checkpoint before
 * run_turn_with_context_retry drives the agent loop. That retry layer sorts a failure by its text
 * and may replace the history through context_limit_compaction. The agent's history is the shared
 * state: the helpers change it in place, so they have to run while execute_turn holds the
 * session's lock, and a failed or cancelled run puts the checkpoint back.
 */
#include "session/execute/turn.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "config/load.h"
#include "llm/agents/history.h"
#include "llm/agents/turn_loop.h"
#include "logging/logging.h"
#include "session/compaction/budget.h"
#include "session/compaction/compact_history.h"
#include "session/compaction/compaction_log.h"
#include "session/compaction/digest.h"
#include "session/compaction/token_math.h"
#include "session/event_log.h"
#include "session/events.h"
#include "session/execute/live_snapshot.h"
#include "session/execute/retry_policy.h"
#include "session/gateway.h"

namespace libdrov::session::execute {
namespace {

using llm::agents::Agent;
using llm::models::OpenAiMessage;
namespace compaction = session::compaction;

constexpr std::string_view kLogTarget = "libdrov::ffi::session_util";

// The trial count in preflight_compaction and the real append in execute_turn both build the
// message here, so what is counted is what is later sent.
OpenAiMessage user_message(std::string_view text) {
  OpenAiMessage message;
  message.role = llm::models::OpenAiRole::User;
  message.content = std::string(text);
  return message;
}

// Leaves the history either as it was or replaced by the compacted one, and in both cases without
// the new user message. Nothing is reported to the caller: an unreadable config, compaction
// switched off, a budget under the trigger and a summary that changed nothing all let the turn go
// on.
void preflight_compaction(Agent& agent, std::string_view session_id, std::string_view user_text,
                          std::stop_token stop) {
  auto config = config::load_app_config();
  if (!config) {
    logging::log_warn(compaction::kCompactionLogTarget,
                      "preflight_compact skipped: failed to load config for session {}: {}", session_id,
                      config.error().chain());
    return;
  }
  const auto settings = config->session_compaction;
  if (!settings.sess_compress_enabled) return;
  const std::string provider_id = agent.provider.provider_id;
  const std::string model_id = agent.provider.model;
  // The budget of the history as the request will send it: with the user's message, put in for
  // the count only (the turn holds the agent).
  agent.history.push_back(user_message(user_text));
  const compaction::CompactionBudget budget =
      compaction::evaluate_compaction_budget(agent.history, settings, model_id);
  // The message has to come off before the early return and before the copy below. Otherwise it
  // would be summarised with the old history, or stand there twice once execute_turn appends it.
  agent.history.pop_back();
  if (!budget.over_hysteresis_trigger) return;

  // A copy, because the digest of the old state is rendered from it after compaction has run.
  const std::vector<OpenAiMessage> before_history = agent.history;
  compaction::CompactionOutcome outcome = compaction::compact_history(
      before_history, config->providers, std::nullopt, provider_id, model_id, settings, false, stop);
  compaction::log_compaction_budget("preflight", session_id, budget, budget.estimated_tokens,
                                    "projected_session_estimate", std::nullopt, std::nullopt);
  const std::string before_context = compaction::render_digest_lines(before_history);
  // An unchanged outcome does not stop the turn. The full history goes to the model, and if that
  // turns out too large, context_limit_compaction gets its own try.
  if (!outcome.changed) {
    log_session_event(session_id, "session_compaction_skipped",
                      {{"mode", "preflight"},
                       {"projected_estimated_tokens", budget.estimated_tokens},
                       {"trigger_tokens", budget.trigger_tokens},
                       {"hysteresis_trigger_tokens", budget.hysteresis_trigger_tokens}});
    return;
  }
  const std::string after_context = compaction::render_digest_lines(outcome.messages);
  // The messages are copied into the agent rather than moved, since the archive call below still
  // reads them. The import comes first so that the agent passed to the archive already holds the
  // compacted history.
  llm::agents::import_messages(agent, outcome.messages);
  auto backup = archive_compaction_with_backup(session_id, outcome.messages, outcome.before_tokens,
                                               outcome.after_tokens, &agent);
  // Stays JSON null both when archiving failed and when it succeeded without giving a path;
  // neither case undoes the compaction.
  nlohmann::json backup_path = nullptr;
  if (backup && *backup) backup_path = **backup;
  log_session_event(session_id, "session_compacted",
                    {{"mode", "preflight"},
                     {"before_tokens", outcome.before_tokens},
                     {"after_tokens", outcome.after_tokens},
                     {"saved_tokens", compaction::sub_tokens(outcome.before_tokens, outcome.after_tokens)},
                     {"projected_estimated_tokens", budget.estimated_tokens},
                     {"trigger_tokens", budget.trigger_tokens},
                     {"hysteresis_trigger_tokens", budget.hysteresis_trigger_tokens},
                     {"backup_path", backup_path},
                     {"before_context", before_context},
                     {"after_context", after_context}});
}

// One compaction after the model said its context window is full; true when the history changed.
bool context_limit_compaction(std::string_view session_id,
                              const std::vector<config::RuntimeProviderConfigPartial>& providers,
                              Agent& agent, std::stop_token stop) {
  logging::log_warn(kLogTarget, "Context limit exceeded, attempting automatic compaction...");
  emit_core_event(session_id, "\n⚠️  Context limit exceeded. Performing automatic compaction...\n");
  // Compaction works on this copy, so each return of false below leaves the agent's history as the
  // failed run left it.
  std::vector<OpenAiMessage> history = agent.history;
  // Only the compaction settings come from this fresh load. The providers are the ones the caller
  // took from the agent at the start of the turn.
  auto config = config::load_app_config();
  if (!config) {
    logging::log_error(kLogTarget, "Failed to load config for compaction: {}", config.error().chain());
    return false;
  }
  const auto settings = config->session_compaction;
  const AutoCompactionState state = read_session_state(session_id);
  // The counter lives in the session's state, so it carries over from earlier turns. With a limit
  // of 2 and a stored count of 2, compaction is skipped and the caller gives up with the model's
  // failure.
  if (state.auto_compaction_retries >= settings.sess_compress_max_auto_compaction_retries) {
    logging::log_warn(kLogTarget, "Skip context-limit compaction: retry budget exhausted ({})",
                      state.auto_compaction_retries);
    return false;
  }
  const std::string provider_id = agent.provider.provider_id;
  const std::string model_id = agent.provider.model;
  const compaction::CompactionBudget budget =
      compaction::evaluate_compaction_budget(history, settings, model_id);
  compaction::log_compaction_budget("context_limit_retry", session_id, budget, budget.estimated_tokens,
                                    "session_estimate", std::nullopt, std::nullopt);
  const std::string before_context = compaction::render_digest_lines(history);
  compaction::CompactionOutcome outcome = compaction::compact_history(
      std::move(history), providers, std::nullopt, provider_id, model_id, settings, true, stop);
  if (!outcome.changed && stop.stop_requested()) {
    // The turn is being cancelled and the summary was cut off with it. That says nothing about
    // whether compaction helps, so it does not use up the session's retry budget.
    logging::log_info(kLogTarget, "Context-limit compaction cancelled with the turn");
    return false;
  }
  if (!outcome.changed) {
    logging::log_warn(kLogTarget, "Compaction did not reduce token count");
    // In this function only a compaction that ran to its end without changing anything raises the
    // counter; the cancelled case has already returned above.
    increment_auto_compaction_retries(session_id);
    emit_core_event(session_id, "⚠️  Compaction did not reduce context size. Cannot retry.\n");
    return false;
  }
  const std::uint32_t saved = compaction::sub_tokens(outcome.before_tokens, outcome.after_tokens);
  const std::string after_context = compaction::render_digest_lines(outcome.messages);
  compaction::log_kept_compaction(
      session_id, {"context_limit_retry", "context_limit_compact", outcome.before_tokens,
                   outcome.after_tokens, budget, before_context, after_context, std::nullopt});
  // The last use of the messages, so they can be moved; the digest above had to be rendered before
  // this. The token counts are separate members and remain readable for the lines below.
  llm::agents::import_messages(agent, std::move(outcome.messages));
  emit_core_event(session_id, fmt::format("✅ Context compacted: {} tokens → {} tokens (saved {} tokens)\n\n",
                                          outcome.before_tokens, outcome.after_tokens, saved));
  logging::log_info(kLogTarget, "Context compaction successful: {} -> {} tokens", outcome.before_tokens,
                    outcome.after_tokens);
  logging::log_info(kLogTarget, "Retrying with compacted context...");
  return true;
}

// A cancelled turn closes with a successful End event instead of an Error, so listeners see an
// ordinary finish.
void deliver_cancelled_end(std::string_view session_id) {
  CoreEvent event = make_core_event(std::string(session_id), CoreEventType::End, unix_time_ms());
  event.stage = "__END__";
  event.success = true;
  deliver_core_event(session_id, std::move(event), true);
}

}  // namespace

// Runs the loop, looks at the failure and either repairs its cause, waits, or returns the failure
// unchanged. The checks run from the most specific remedy to none: context limit, rate limit,
// rejected request, transient failure.
base::Result<llm::agents::TurnResult> run_turn_with_context_retry(
    std::string_view session_id, const std::vector<config::RuntimeProviderConfigPartial>& providers,
    Agent& agent, std::stop_token stop, base::runtime::Clock& clock) {
  bool compacted = false;
  // One deadline for the whole turn: every run of the loop and every wait between runs ends by it.
  const base::runtime::Instant deadline = clock.now() + llm::agents::kGlobalDeadline;
  // The compaction retry also uses up an attempt. A rate limit on attempt 1 and a full context on
  // attempt 2 leave attempt 3 as the last run, whose failure is returned whatever its kind.
  for (int attempt = 1;; ++attempt) {
    auto run = llm::agents::run_agent_loop(agent, stop, clock, deadline);
    if (run || attempt >= kTurnAttempts || stop.stop_requested()) return run;
    const std::string text = run.error().chain();
    // Compaction is tried once per turn. A second context failure skips this branch and is judged
    // by the checks below, which normally end the turn with it.
    if (!compacted && is_context_limit_failure(text)) {
      if (!context_limit_compaction(session_id, providers, agent, stop)) return run;
      compacted = true;
      continue;
    }
    // The provider's own Retry-After, when it sent one, replaces the wait read from the text.
    const std::optional<std::chrono::milliseconds> asked = run.error().asked_wait();
    // A run started past the deadline would end at once as timed out, and the failure be lost.
    const auto past_deadline = [&](std::chrono::milliseconds delay) {
      // A wait that exactly fills the remaining time is still allowed. With 20 s left, a 20 s wait
      // goes ahead, while a 30 s wait returns the failure at once instead of sleeping.
      if (deadline - clock.now() >= delay) return false;
      logging::log_warn(kLogTarget, "A retry after {} would start past the turn's deadline. Error: {}",
                        format_short_duration(delay), text);
      return true;
    };
    if (is_rate_limit_failure(text)) {
      const auto delay = asked.value_or(rate_limit_delay(text));
      if (past_deadline(delay)) return run;
      const std::string shown = format_short_duration(delay);
      logging::log_warn(kLogTarget, "Rate limit exceeded (attempt {}/{}). Retrying after {}. Error: {}",
                        attempt, kTurnAttempts, shown, text);
      emit_core_event(
          session_id,
          fmt::format("\n⚠️  Rate limit exceeded. Waiting for {} before retrying...\n", shown));
      // When the wait reports that it did not complete, the rate-limit failure already in hand is
      // returned and no further run is started.
      if (!clock.sleep_for(delay, stop)) return run;
      continue;
    }
    // Tested after the rate limit and before the transient check, so a text that matches both this
    // and a transient failure is not sent again.
    if (is_rejected_request_failure(text)) return run;
    if (is_transient_failure(text)) {
      // Without a wait named by the provider, a transient failure is retried after one second.
      // Unlike the rate limit, this pause is only logged and sends no event to the session.
      const auto delay = asked.value_or(std::chrono::seconds(1));
      if (past_deadline(delay)) return run;
      logging::log_warn(kLogTarget, "Agent execution failed (attempt {}/{}): {}", attempt, kTurnAttempts,
                        text);
      if (!clock.sleep_for(delay, stop)) return run;
      continue;
    }
    return run;
  }
}

base::Result<TurnOutcome> execute_turn(std::string_view user_text, const std::shared_ptr<AgentState>& state,
                                       std::string_view session_id, const PendingSlot& pending,
                                       const std::shared_ptr<CancelSignal>& cancel,
                                       base::runtime::Clock& clock) {
  // Held until the function returns. A second turn on the same session waits here, and the
  // reference to the agent below is valid only under this lock.
  auto guard = state->mutex.lock();
  Agent& agent = *state->agent;
  const std::stop_token stop = cancel->waker.get_token();

  // Shared between the event callback and this function, because the cancelled and failed endings
  // below still have to work on the same filter after the loop has stopped.
  auto filter = std::make_shared<TextFilter>();
  agent.event_callback = make_turn_event_callback(std::string(session_id), filter);
  // Set anew for each turn, so tool calls use this turn's confirmation slot. The gateway keeps a
  // bare pointer to the clock, which therefore has to outlive the calls made through this
  // executor.
  agent.tool_executor = make_tool_executor(std::string(session_id), pending, GatewayOptions{.clock = &clock});

  // Runs before the append and the checkpoint. A rollback therefore keeps what this compaction
  // saved, while a compaction made during the run is undone with the rest of that run.
  preflight_compaction(agent, session_id, user_text, stop);

  agent.history.push_back(user_message(user_text));
  // A cancelled turn goes back to this history; a failed one to it without the user's message.
  std::vector<OpenAiMessage> checkpoint = agent.history;
  log_persist_failure_lent(session_id, checkpoint, "user-turn-checkpoint", &agent);
  const std::vector<config::RuntimeProviderConfigPartial> providers = agent.provider.entries;

  // Empty means the loop was never started because the cancel came first; that case is kept apart
  // from a run that started and failed.
  std::optional<base::Result<llm::agents::TurnResult>> run;
  if (!cancel->cancelled.load()) {
    run.emplace(run_turn_with_context_retry(session_id, providers, agent, stop, clock));
  }

  // A run that has finished keeps what it did: a cancel that comes after the answer ended finds
  // nothing left to stop, and rolling back then would drop a turn the user has seen end.
  if (!run || (!*run && cancel->cancelled.load())) {
    const std::size_t before = agent.history.size();
    llm::agents::import_messages(agent, std::move(checkpoint));
    logging::log_warn(kLogTarget, "Rolled back cancelled request history: {} -> {} messages. session_id={}",
                      before, agent.history.size(), session_id);
    log_persist_failure(session_id, agent.history, "cancelled-turn-rollback", &agent);
    log_session_event(session_id, "execute_cancelled");
    flush_text_filter(session_id, *filter);
    set_response_stage(session_id, ResponseStage::End);
    deliver_cancelled_end(session_id);
    // Cancellation is a success for the caller: an empty result, the restored history and no token
    // estimate, since no run counted this history.
    return TurnOutcome{llm::agents::TurnResult{}, agent.history, std::nullopt};
  }

  if (!*run) {
    const std::string shown = pick_error_message(run->error());
    logging::log_error(kLogTarget, "Agent execution failed: {}", run->error().chain());
    const std::size_t before = agent.history.size();
    // The last entry of the checkpoint is the user's message appended above. Dropping it lets the
    // user send the same text again without leaving it in the history twice.
    checkpoint.pop_back();
    llm::agents::import_messages(agent, std::move(checkpoint));
    logging::log_warn(kLogTarget, "Rolled back failed request history: {} -> {} messages. session_id={}",
                      before, agent.history.size(), session_id);
    log_persist_failure(session_id, agent.history, "failed-turn-rollback", &agent);
    emit_turn_error(session_id, *filter, shown);
    // The user has already been shown the error through the event above. The fixed marker text
    // tells the caller so, and the real cause is found only in the log.
    return base::fail(std::string(kErrorAlreadyEmitted));
  }
  // The first star opens the optional and the second the result; both are known to be filled, as
  // the two branches above have returned for every other case.
  return TurnOutcome{std::move(**run), agent.history, agent.run_end_estimate};
}

}  // namespace libdrov::session::execute
