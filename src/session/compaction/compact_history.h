// History compaction: the older part of a conversation is replaced by a summary the session's own
// model writes, keeping the system messages and a recent tail. The summariser gets a fresh,
// uncached client built from the session's provider entry. Never fails: when compaction is off,
// not due, or the summariser call fails or its answer holds no summary, the history comes back
// unchanged with `changed` false.
// Takes no locks; runs on the calling thread and waits only for the summariser call, which `stop`
// cancels (a cancelled call counts as a failed one).
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/provider_entry.h"
#include "config/sections/session_compaction.h"
#include "llm/models/message.h"

namespace libdrov::session::compaction {

struct CompactionOutcome {
  std::vector<llm::models::OpenAiMessage> messages;   // the new history, or the one given
  nlohmann::json summary = nlohmann::json::object();  // {} when nothing was compacted
  std::uint32_t before_tokens = 0;                    // compaction estimate of the history given
  std::uint32_t after_tokens = 0;                     // compaction estimate of `messages`
  bool changed = false;  // before - after (stopping at 0) reached the required reduction
  friend bool operator==(const CompactionOutcome&, const CompactionOutcome&) = default;
};

// `model` is the session's model id (an entry's `model_name`): it picks the context window and
// the provider entry. `instructions` are the user's own, sent unmasked; so is an earlier summary.
// `force` compacts even under the trigger; disabled compaction wins over it.
CompactionOutcome compact_history(std::vector<llm::models::OpenAiMessage> history,
                                  std::vector<config::RuntimeProviderConfigPartial> providers,
                                  std::optional<std::string> instructions, std::string_view provider_id,
                                  std::string_view model,
                                  const config::sections::SessionCompactionConfig& settings, bool force,
                                  std::stop_token stop = {});

}  // namespace libdrov::session::compaction
