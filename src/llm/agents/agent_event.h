// What an agent run tells the outside while it runs. The session runtime installs the callback
// before each turn and turns these into numbered session events; the callback is called on the
// run's thread and must not block for long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "llm/billing/token_stats.h"

namespace libdrov::llm::agents {

enum class AgentStage : std::uint8_t { Thinking = 0, Answering = 1 };

namespace agent_event {
// A piece of streamed reasoning or answer text, or a notice of the loop (never stored).
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
struct StageStart {
  AgentStage stage;
  friend bool operator==(const StageStart&, const StageStart&) = default;
};
struct StageEnd {
  AgentStage stage;
  friend bool operator==(const StageEnd&, const StageEnd&) = default;
};
struct TokenStats {
  billing::TokenStatsRecord request;
  billing::TokenStatsRecord session;
  friend bool operator==(const TokenStats&, const TokenStats&) = default;
};
// The run finished without failure.
struct End {
  friend bool operator==(const End&, const End&) = default;
};
}  // namespace agent_event

using AgentEvent = std::variant<agent_event::Text, agent_event::StageStart, agent_event::StageEnd,
                                agent_event::TokenStats, agent_event::End>;

// Where a run's events go. `text` and `token_stats` make their event and pass it to `event`,
// unless a receiver has a cheaper way to take a piece of streamed text or the figures.
class EventReceiver {
 public:
  virtual ~EventReceiver() = default;
  virtual void event(const AgentEvent& event) const = 0;
  virtual void text(std::string_view piece) const;
  virtual void token_stats(const billing::TokenStatsRecord& request,
                           const billing::TokenStatsRecord& session) const;
  void operator()(const AgentEvent& e) const { event(e); }
};

// The run's receiver, or none. Shared so a run can keep its own copy while the session installs
// the next one. A function of events is a receiver too; an empty function is none.
class EventCallback {
 public:
  using Function = std::function<void(const AgentEvent&)>;

  EventCallback() = default;
  EventCallback(std::nullptr_t) {}
  EventCallback(std::shared_ptr<const EventReceiver> receiver) : receiver_(std::move(receiver)) {}
  EventCallback(const std::shared_ptr<const Function>& function);

  explicit operator bool() const { return receiver_ != nullptr; }
  const EventReceiver& operator*() const { return *receiver_; }
  const EventReceiver* operator->() const { return receiver_.get(); }

 private:
  std::shared_ptr<const EventReceiver> receiver_;
};

}  // namespace libdrov::llm::agents
