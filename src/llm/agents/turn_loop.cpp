/*
 * Drives an agent's run: each round sends the history to the model, reads the reply, stores it,
 * and either executes its tool calls and goes round again or decides whether the run is over.
 * run_agent_loop supplies the configured provider as the stream source, while run_agent_loop_on
 * accepts any source. The history is the shared state: tool messages and injected user prompts are
 * appended to it and reach the model with the next request. Guards for time, rounds and repeated
 * calls break out of the loop and still return the result gathered so far. Cancellation and stream
 * failures return an error at once and skip the closing steps after the loop.
 */
#include "llm/agents/turn_loop.h"

#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "base/unicode.h"
#include "llm/agents/history.h"
#include "llm/agents/model_stream.h"
#include "llm/agents/round_sink.h"
#include "llm/agents/run_tokens.h"
#include "llm/agents/tool_calls.h"
#include "llm/agents/tool_signature.h"
#include "logging/logging.h"

namespace libdrov::llm::agents {
namespace {

using models::OpenAiMessage;
using models::OpenAiRole;

// Without a callback, events are simply dropped.
void send(const EventCallback& callback, AgentEvent event) {
  if (callback) (*callback)(event);
}

// Built anew for each recorded response from the agent's current provider and prices.
billing::UsageIdentity usage_identity(const Agent& agent) {
  billing::UsageIdentity id;
  id.question_id = agent.question_id;
  id.session_id = agent.session_id;
  id.device_id = agent.device_id;
  id.provider_id = agent.provider.provider_id;
  id.model_name = agent.provider.model;
  id.price_input = agent.price_input;
  id.price_cached = agent.price_cached;
  id.price_cache_write = agent.price_cache_write;
  id.price_output = agent.price_output;
  return id;
}

}  // namespace

base::Result<TurnResult> run_agent_loop(Agent& agent, std::stop_token stop, base::runtime::Clock& clock,
                                        std::optional<base::runtime::Instant> deadline) {
  // The copy keeps the provider handle alive for the whole run, even if the agent's own pointer is
  // replaced meanwhile.
  const std::shared_ptr<const models::ProviderHandle> handle = agent.provider.handle;
  if (!handle) {
    return base::fail(std::string(kStartFailure),
                      base::Error(fmt::format("Provider/model not configured: {}:{}",
                                              agent.provider.provider_id, agent.provider.model)));
  }
  // Captures by reference, which is fine because the loop calls it only before this function
  // returns.
  const RoundStreamSource source = [&](const std::vector<OpenAiMessage>& history,
                                       const std::vector<nlohmann::json>& tools, std::stop_token token) {
    return handle->stream_chat(history, tools, token);
  };
  return run_agent_loop_on(agent, source, stop, clock, {}, deadline);
}

base::Result<TurnResult> run_agent_loop_on(Agent& agent, const RoundStreamSource& source,
                                           std::stop_token stop, base::runtime::Clock& clock,
                                           const ToolTimeLimit& time_limit,
                                           std::optional<base::runtime::Instant> run_deadline) {
  // The shared pointer has to stay in scope: `defs` refers into it on every round.
  const std::shared_ptr<const std::vector<nlohmann::json>> definitions = build_tool_definitions(agent);
  const std::vector<nlohmann::json>& defs = *definitions;
  RequestEstimator estimator(defs);
  // Cleared first, so a run that ends in an error leaves no estimate from an earlier run behind.
  agent.run_end_estimate.reset();
  RunTokenAccounting tokens(clock);
  const EventCallback callback = agent.event_callback;
  const base::runtime::Instant deadline = run_deadline.value_or(clock.now() + kGlobalDeadline);
  const std::string& sid = agent.session_id;

  TurnResult result;
  std::uint32_t rounds = 0;
  // These counters and flags last for the whole run. Only `stagnation` is ever set back; the retry
  // and continuation allowances are not renewed by a good round in between.
  std::uint32_t stagnation = 0;
  std::optional<std::uint64_t> previous_signature;
  std::uint32_t continuations = 0;
  bool empty_stop_used = false;
  std::uint32_t reasoning_only = 0;

  for (;;) {
    // Cancellation and the deadline are checked between rounds, before another request is paid
    // for.
    if (stop.stop_requested()) return base::fail(std::string(kRunCancelled));
    if (clock.now() >= deadline) {
      logging::log_error(kAgentLogTarget, "[Agent] Global execute deadline ({}s) exceeded. session_id={}",
                         kGlobalDeadline.count(), sid);
      send(callback,
           agent_event::Text{fmt::format(
               "\n\n\u26A0\uFE0F [Agent Guard] Execution timed out ({}min limit). Forcibly terminated.",
               kGlobalDeadline.count() / 60)});
      break;
    }
    // Tested before the increment, so exactly kMaxLoopIterations rounds can run. Retries and
    // continuations use up rounds too.
    if (rounds == kMaxLoopIterations) {
      logging::log_error(kAgentLogTarget, "[Agent] MAX_LOOP_ITERATIONS ({}) exceeded. session_id={}",
                         kMaxLoopIterations, sid);
      send(callback,
           agent_event::Text{fmt::format(
               "\n\n\u26A0\uFE0F [Agent Guard] Max iteration limit ({} rounds) reached. Forcibly terminated. "
               "If the task is incomplete, please break it into smaller steps.",
               kMaxLoopIterations)});
      break;
    }
    ++rounds;
    logging::log_info(kAgentLogTarget, "Calling LLM with {} messages", agent.history.size());

    // Taken before the request, so that the token display has a figure while no usage from the
    // server is known.
    const std::uint32_t estimate = estimator.estimate(agent);
    tokens.round_start(estimate, agent.session_tokens, callback);

    // The source is called afresh on each attempt and sends the history as it stands; nothing is
    // added to it between attempts.
    auto stream = start_stream_with_retries([&]() { return source(agent.history, defs, stop); }, clock, stop,
                                            callback, deadline);
    if (!stream) {
      // Closes the accounting that round_start opened, since no response will do it.
      tokens.round_not_started(agent.session_tokens, callback);
      return std::unexpected(std::move(stream.error()));
    }
    RoundSink sink(tokens, agent.session_tokens, callback);
    auto read = read_model_stream(**stream, stop, sink);
    // The stream is released as soon as it has been read, also after a failed read, and not held
    // while tools run for minutes.
    stream->reset();
    if (!read) return std::unexpected(std::move(read.error()));
    ModelResponse& response = *read;
    if (!callback) {
      std::fputs("\n", stdout);
      std::fflush(stdout);
    }
    // This may change the response's calls and content, so it has to come before both are examined
    // below.
    extract_embedded_tool_calls(response);

    // Recorded before any branch can continue or break, so replies that are then retried are
    // counted as well.
    const billing::TokenStatsRecord request = tokens.end_of_response(ServerIdentity{
        response.response_id, response.server_model, response.system_fingerprint, response.server_created});
    agent.last_usage_record = billing::record_token_usage(agent.token_db, usage_identity(agent), request);
    agent.history_replaced_since_usage = false;

    const std::vector<CollectedCall> calls = collect_tool_calls(response.tool_calls);
    const std::string_view trimmed = base::unicode::trim(response.content);
    const std::size_t n = calls.size();

    // A reply with reasoning but neither text nor calls is not stored; only a prompt asking for an
    // answer is added. Once the retries are used up, control falls through to the finish-reason
    // checks, where a "stop" may still get the single empty-stop retry.
    if (trimmed.empty() && n == 0 && !response.reasoning.empty()) {
      logging::log_warn(kAgentLogTarget,
                        "[Agent] reasoning_only response (retry {}/{}): session_id={}, reasoning_len={}, "
                        "content_len={}",
                        reasoning_only + 1, kReasoningOnlyRetryLimit, sid, response.reasoning.size(),
                        response.content.size());
      if (reasoning_only < kReasoningOnlyRetryLimit) {
        ++reasoning_only;
        agent.history.push_back({OpenAiRole::User, std::string(kReasoningOnlyPrompt), {}, {}, {}});
        continue;
      }
      logging::log_error(kAgentLogTarget,
                         "[Agent] reasoning_only retry limit ({}) reached, giving up. session_id={}",
                         kReasoningOnlyRetryLimit, sid);
    } else if (!trimmed.empty() || n > 0) {
      OpenAiMessage message{OpenAiRole::Assistant, response.content, {}, {}, {}};
      if (!response.reasoning.empty()) message.reasoning_content = response.reasoning;
      // The calls must be in the history before the tools run, because each tool message that
      // follows answers one of them by id.
      if (n > 0) message.tool_calls = to_openai_tool_calls(calls);
      agent.history.push_back(std::move(message));
      // The latest non-empty content wins and replaces that of earlier rounds.
      if (!response.content.empty()) result.content = response.content;
    }

    if (n > 0) {
      // The pairs are views into `calls`, which outlives them.
      std::vector<std::pair<std::string_view, std::string_view>> pairs;
      pairs.reserve(n);
      for (const auto& c : calls) pairs.emplace_back(c.name, c.arguments);
      const std::uint64_t signature = tool_calls_signature(std::move(pairs));
      // The first of a series of identical rounds only sets the signature, so a limit of 3, for
      // example, would stop the run in the fourth, before its calls are executed. Rounds without
      // calls leave the signature alone and do not break the series.
      if (previous_signature && *previous_signature == signature) {
        ++stagnation;
        logging::log_warn(
            kAgentLogTarget,
            "[Agent] Tool stagnation detected ({}/{}): identical calls as last round. session_id={}",
            stagnation, kStagnationLimit, sid);
        if (stagnation >= kStagnationLimit) {
          send(callback,
               agent_event::Text{
                   "\n\n\u26A0\uFE0F [Agent Guard] Tool call loop detected (identical calls on consecutive "
                   "rounds). Forcibly terminated."});
          break;
        }
      } else {
        stagnation = 0;
      }
      previous_signature = signature;

      logging::log_info(kAgentLogTarget, "Tool calls detected: {}", n);
      result.tools_used = true;
      sink.close_stages(response);
      for (const auto& call : calls) {
        execute_tool_call(agent, call, stop, result.tool_records, time_limit);
        // The interrupted call already has its tool message; the calls after it are not started.
        if (stop.stop_requested()) return base::fail(std::string(kRunCancelled));
      }
      // Tool calls take precedence over the finish reason, which is not looked at in such a round:
      // the model has yet to see the results.
      continue;
    }

    sink.close_stages(response);
    if (!response.finish_reason) break;
    const std::string& reason = *response.finish_reason;
    logging::log_info(kAgentLogTarget, "Stream finished with reason: {}", reason);
    if (reason == "length") {
      // The cut-off text is already in the history as an assistant message, so the prompt lets the
      // model carry on from where it stopped.
      if (continuations < kContinuationLimit) {
        ++continuations;
        logging::log_warn(
            kAgentLogTarget,
            "[Agent] finish_reason=length detected (continuation {}/{}). Injecting continuation "
            "prompt. session_id={}",
            continuations, kContinuationLimit, sid);
        send(callback,
             agent_event::Text{fmt::format(
                 "\n\n\u26A0\uFE0F [Agent] Output truncated (output_tokens limit reached). Requesting "
                 "continuation ({}/{})...\n",
                 continuations, kContinuationLimit)});
        agent.history.push_back({OpenAiRole::User, std::string(kContinuationPrompt), {}, {}, {}});
        continue;
      }
      logging::log_warn(kAgentLogTarget,
                        "[Agent] finish_reason=length: max continuations ({}) reached. session_id={}",
                        kContinuationLimit, sid);
      send(callback,
           agent_event::Text{fmt::format(
               "\n\n\u26A0\uFE0F [Agent] Output truncated repeatedly ({} continuations exhausted). The "
               "content likely exceeds the single-call token limit. Consider breaking the task into "
               "smaller sub-tasks.\n",
               kContinuationLimit)});
      break;
    }
    // Repeats the request once per run with an unchanged history. A second empty "stop" ends the
    // run.
    if (reason == "stop" && trimmed.empty() && !empty_stop_used) {
      empty_stop_used = true;
      logging::log_warn(kAgentLogTarget, "[Agent] Empty stop response detected; retrying LLM call ({}/{})", 1,
                        1);
      continue;
    }
    break;
  }

  // The stagnation guard leaves an assistant message whose calls were never answered, so pending
  // calls are trimmed before the history is measured and handed back.
  trim_pending_tool_calls(agent.history, sid);
  // Counts only what the last round added (the whole history again when the trim shortened it).
  agent.run_end_estimate = estimator.estimate(agent);
  // The final token figures go out before End, which is the last event of a run that ends without
  // an error.
  tokens.finish_run(agent.session_tokens, callback);
  send(callback, agent_event::End{});
  return result;
}

}  // namespace libdrov::llm::agents
