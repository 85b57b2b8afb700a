// The context figures of one live session as the front end shows them: the token counts of its
// last recorded request, the estimate of its next request plus the model's output reservation,
// and the compaction budget of its history against the configured thresholds. Waits for the
// session's agent lock (so for a running request) and holds it for the computation; the map lock
// only for the look-up. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "session/manager.h"

namespace libdrov::session {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

struct TokenDisplayStats {
  std::uint32_t input_tokens = 0;
  std::uint32_t input_cached_tokens = 0;
  std::uint32_t effective_input_tokens = 0;
  std::uint32_t effective_output_tokens = 0;
  std::uint32_t request_total = 0;  // effective input + effective output, saturating
  std::uint32_t context_window = 0;
  std::uint32_t context_budget_tokens = 0;  // request estimate + output reservation, saturating
  std::uint32_t session_estimated_tokens = 0;
  std::uint32_t trigger_tokens = 0;
  std::uint32_t hysteresis_trigger_tokens = 0;
  std::uint32_t target_tokens = 0;
  bool over_trigger = false;
  bool over_hysteresis_trigger = false;
  friend bool operator==(const TokenDisplayStats&, const TokenDisplayStats&) = default;
};

// None when no live session has the id; kPoisonedLock for an unusable map. A configuration that
// does not load gives the default compaction settings.
base::Result<std::optional<TokenDisplayStats>> token_display_stats(SessionManager& sessions,
                                                                   std::string_view session_id);

}  // namespace libdrov::session
