// Switching a live session to another provider and model: the agent gets a handle for the pair,
// the entry's cached model information follows, the pair becomes the default of the runtime
// settings and the snapshot is saved with it. Runs on the calling (worker) thread and waits for
// the agent lock, so a running turn finishes on the old model first.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/provider_entry.h"
#include "session/manager.h"

namespace libdrov::session {

// The catalogue id of the pair: the `model_id` of the first entry with exactly this provider id
// and model name when it is not blank, else the catalogue id the name resolves to, else "".
std::string switched_model_id(const std::vector<config::RuntimeProviderConfigPartial>& entries,
                              std::string_view provider_id, std::string_view model_name);

// The `default_model_id` saved for the pair: the model id when not blank, else the model name
// trimmed and lower-cased, which is what loading the configuration would make of its entry.
std::string default_model_id_for(std::string_view model_id, std::string_view model_name);

// "Provider not found: {}" / "Duplicate provider config for {}:{}" (nothing changed) or the
// provider resolution's failure; after the agent switched: "Failed to load config: {}",
// "Failed to save runtime config: {}" or the snapshot save's failure, the switch kept. A session
// missing from the map only leaves its cached model information alone.
base::Result<void> switch_session_model(std::string_view session_id, const std::shared_ptr<AgentState>& state,
                                        std::string_view provider_id, std::string_view model_name);

}  // namespace libdrov::session
