/*
 * Passes each stage change or text fragment first to the agent's callback and then to the token
 * bookkeeping, which runs even without a callback. Usage reports go to the bookkeeping alone.
 */
#include "llm/agents/round_sink.h"

#include "llm/agents/token_estimate.h"

namespace libdrov::llm::agents {
namespace {

void send(const EventCallback& callback, AgentEvent event) {
  if (callback) (*callback)(event);
}

}  // namespace

void RoundSink::stage_start(AgentStage stage) {
  send(callback_, agent_event::StageStart{stage});
  tokens_.stage_changed(session_, callback_);
}

void RoundSink::stage_end(AgentStage stage) {
  send(callback_, agent_event::StageEnd{stage});
  tokens_.stage_changed(session_, callback_);
}

void RoundSink::text(std::string_view fragment, bool reasoning) {
  if (callback_) callback_->text(fragment);
  tokens_.streamed_text(estimate_text_tokens(fragment, kCjkCharsPerToken, kNonCjkCharsPerToken), reasoning,
                        session_, callback_);
}

void RoundSink::usage(const models::NormalizedUsage& usage) { tokens_.calibrate(usage, session_, callback_); }

void RoundSink::close_stages(const ModelResponse& response) {
  // Thinking is closed before answering, and only when its end was not already reported, so a
  // listener does not get that end twice.
  if (response.thinking_started && !response.thinking_ended) stage_end(AgentStage::Thinking);
  if (response.answering_started) stage_end(AgentStage::Answering);
}

}  // namespace libdrov::llm::agents
