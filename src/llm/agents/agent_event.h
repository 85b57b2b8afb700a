// What an agent run tells the outside while it runs. The session runtime installs the callback
// before each turn and turns these into numbered session events; the callback is called on the
// run's thread and must not block for long.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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

// Shared so a run can keep its own copy while the session installs the next one.
using EventCallback = std::shared_ptr<const std::function<void(const AgentEvent&)>>;

}  // namespace libdrov::llm::agents
