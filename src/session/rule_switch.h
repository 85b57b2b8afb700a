// The rules (guides, to the front end) of live sessions: listing a session's rules with the one in
// force and the global default, making a rule the global default for every session without a rule
// of its own, and choosing the rule of one session. The runtime setting `default_rule_id` is
// written by both switches, so the last choice is where sessions opened later start. Failures
// "Failed to lock session manager", "Session not found", "guide_id is empty", "rule '{}' not
// found", "Failed to save default_rule_id: {}", "Failed to load config: {}", the prompt change's
// text and the metadata write's. Nothing is undone when a later step fails. Any thread; the map
// lock is held only to copy, never with an agent's lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "session/manager.h"
#include "skills/rules.h"

namespace libdrov::session {

struct GuideInfo {
  std::string id;
  std::string name;
  std::optional<std::string> description;  // "project", "user" or "rules"
  bool is_current = false;
  bool is_default = false;
  friend bool operator==(const GuideInfo&, const GuideInfo&) = default;
};

// The trimmed `default_rule_id` when it is not blank and an id of `rules`, else "agents".
std::string effective_default_rule(const std::optional<std::string>& default_rule_id,
                                   const skills::RuleMap& rules);

// "agents" first, then by lower-cased name (full Unicode lower-casing, byte order), ties in map
// order. A configuration that does not load leaves "agents" the default.
base::Result<std::vector<GuideInfo>> session_guides(SessionManager& sessions, std::string_view session_id);

// Checks the trimmed id against a fresh rule map, saves it as the default, and rebuilds the prompt
// of every live session without a selected rule with it (one agent at a time).
base::Result<void> set_global_rule(SessionManager& sessions, std::string_view guide_id);

// For the session whose agent state the caller looked up: selects `guide_id` as given (any
// non-blank text), rebuilds the prompt, saves the trimmed id as the default (a failure only
// logged) and writes the session's metadata row. Any id of a live session is taken: the id only
// names the row, never a path.
base::Result<void> set_session_rule(SessionManager& sessions, std::string_view session_id,
                                    std::string_view guide_id, const std::shared_ptr<AgentState>& agent);

}  // namespace libdrov::session
