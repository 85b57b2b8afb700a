#include "llm/agents/agent_event.h"

#include <utility>

namespace libdrov::llm::agents {
namespace {

class FunctionReceiver final : public EventReceiver {
 public:
  explicit FunctionReceiver(std::shared_ptr<const EventCallback::Function> function)
      : function_(std::move(function)) {}
  void event(const AgentEvent& event) const override { (*function_)(event); }

 private:
  std::shared_ptr<const EventCallback::Function> function_;
};

}  // namespace

void EventReceiver::text(std::string_view piece) const { event(agent_event::Text{std::string(piece)}); }

void EventReceiver::token_stats(const billing::TokenStatsRecord& request,
                                const billing::TokenStatsRecord& session) const {
  event(agent_event::TokenStats{request, session});
}

EventCallback::EventCallback(const std::shared_ptr<const Function>& function) {
  if (function && *function) receiver_ = std::make_shared<const FunctionReceiver>(function);
}

}  // namespace libdrov::llm::agents
