// The sink of one round's stream: stage and text events go to the agent's callback, and every
// one of them drives the run's token bookkeeping (estimates of streamed text, calibration by the
// server's usage, TokenStats). Lives for one round on the run's thread; the references must
// outlive it.
#pragma once

#include <string_view>

#include "llm/agents/agent_event.h"
#include "llm/agents/model_stream.h"
#include "llm/agents/run_tokens.h"
#include "llm/agents/token_estimate.h"
#include "llm/billing/token_stats.h"

namespace libdrov::llm::agents {

class RoundSink final : public ResponseSink {
 public:
  RoundSink(RunTokenAccounting& tokens, billing::TokenStatsRecord& session, const EventCallback& callback)
      : tokens_(tokens), session_(session), callback_(callback) {}

  void stage_start(AgentStage stage) override;
  void stage_end(AgentStage stage) override;
  void text(std::string_view fragment, bool reasoning) override;
  void usage(const models::NormalizedUsage& usage) override;

  // Ends the stages a response left open: thinking when it never ended, answering when it began.
  void close_stages(const ModelResponse& response);

 private:
  RunTokenAccounting& tokens_;
  billing::TokenStatsRecord& session_;
  const EventCallback& callback_;
};

}  // namespace libdrov::llm::agents
