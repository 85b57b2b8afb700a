// The log target of the agent loop's records.
#pragma once

#include <string_view>

namespace libdrov::llm::agents {

inline constexpr std::string_view kAgentLogTarget = "libdrov::llm::agents::agent";

}  // namespace libdrov::llm::agents
