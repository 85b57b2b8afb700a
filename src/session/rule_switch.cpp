/*
 * Lists the rules a session can follow and switches them, for one session or for those without a
 * choice of their own. A session's selected rule wins over the saved default, and the default over
 * the rule kAgentsRuleId names. Both switches copy the prompt inputs out of the session map inside
 * a manager callback and apply the prompts after it returns.
 */
#include "session/rule_switch.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/unicode.h"
#include "config/load.h"
#include "logging/logging.h"
#include "session/execute/live_snapshot.h"
#include "session/session_prompt.h"
#include "session/store/compaction_archive.h"

namespace libdrov::session {
namespace {

constexpr std::string_view kUtilTarget = "libdrov::ffi::session_util";

// An id tidy is logged as Some("tidy") and a missing one as None, so an unset rule differs from a
// rule named None.
std::string debug_rule(const std::optional<std::string>& id) {
  return id ? fmt::format("Some(\"{}\")", *id) : std::string("None");
}

// The shared pointer keeps the agent alive until its prompt is applied, even if the session leaves
// the map first.
struct GlobalTarget {
  std::shared_ptr<AgentState> agent;
  SessionPromptInputs inputs;
};

}  // namespace

// An id that no longer names a rule counts as no id. With a rule tidy in the map, " tidy " gives
// "tidy"; once that rule is gone, the result is kAgentsRuleId, which is returned without a lookup.
std::string effective_default_rule(const std::optional<std::string>& default_rule_id,
                                   const skills::RuleMap& rules) {
  if (default_rule_id) {
    const std::string_view trimmed = base::unicode::trim(*default_rule_id);
    if (!trimmed.empty() && skills::find_rule(rules, trimmed) != nullptr) return std::string(trimmed);
  }
  return std::string(skills::kAgentsRuleId);
}

base::Result<std::vector<GuideInfo>> session_guides(SessionManager& sessions, std::string_view session_id) {
  struct Copied {
    // Shares ownership of the map, so the reference taken from it below stays valid after the
    // callback without copying the rules.
    std::shared_ptr<const skills::RuleMap> rules;
    std::optional<std::string> selected;
  };
  auto copied = sessions.with_session(session_id, [](SessionEntry& entry) {
    return Copied{entry.rules, entry.selected_rule_id};
  });
  if (!copied) return std::unexpected(std::move(copied.error()));
  const skills::RuleMap& rules = *copied->rules;
  auto config = config::load_app_config();
  const std::string fallback(skills::kAgentsRuleId);
  // An unreadable configuration does not fail the listing; it only makes the agents rule the
  // default.
  const std::string default_id =
      config ? effective_default_rule(config->runtime.default_rule_id, rules) : fallback;

  std::vector<GuideInfo> guides;
  for (const auto& [id, rule] : rules) {
    const bool is_default = id == default_id;
    // With its own selection a session can have a current guide that differs from the default;
    // without one the two are the same.
    const bool is_current = copied->selected ? id == *copied->selected : is_default;
    guides.push_back(
        {id, rule.name, std::string(skills::rule_source_name(rule.source)), is_current, is_default});
  }
  // Stable, so names that differ only in case keep the order of the rule map.
  std::ranges::stable_sort(guides, [](const GuideInfo& a, const GuideInfo& b) {
    const bool a_agents = a.id == skills::kAgentsRuleId;
    const bool b_agents = b.id == skills::kAgentsRuleId;
    // Puts the agents rule first whatever its name. It yields false when both sides are that rule,
    // as a strict ordering requires.
    if (a_agents || b_agents) return a_agents && !b_agents;
    return base::unicode::to_lower(a.name) < base::unicode::to_lower(b.name);
  });
  return guides;
}

// The rule is checked first and the default saved next, so a failure in either leaves the sessions
// untouched. Prompts follow one by one: if the third fails, the first two keep the new rule and
// the default stays saved.
base::Result<void> set_global_rule(SessionManager& sessions, std::string_view guide_id) {
  const std::string trimmed(base::unicode::trim(guide_id));
  if (trimmed.empty()) return base::fail("guide_id is empty");
  if (skills::find_rule(skills::load_rules(), trimmed) == nullptr) {
    return base::fail(fmt::format("rule '{}' not found", trimmed));
  }
  if (auto saved = config::set_default_rule_id(trimmed); !saved) {
    return base::fail("Failed to save default_rule_id: " + saved.error().message);
  }
  auto targets = sessions.with_map([&](SessionMap& map) {
    std::vector<GlobalTarget> found;
    for (const std::string& id : list_session_ids(map)) {
      SessionEntry* entry = find_session(map, id);
      if (entry == nullptr || entry->selected_rule_id) continue;
      GlobalTarget target{entry->agent, SessionPromptInputs::of(*entry)};
      // Set only in the copied inputs. The entry itself stays without a selection, so the session
      // goes on following later changes of the default.
      target.inputs.selected_rule_id = trimmed;
      found.push_back(std::move(target));
    }
    return found;
  });
  if (!targets) return std::unexpected(std::move(targets.error()));
  for (const GlobalTarget& target : *targets) {
    if (auto applied = apply_session_prompt(target.inputs, target.agent.get()); !applied) return applied;
  }
  logging::log_info(kUtilTarget,
                    "Global default rule switched to '{}' (updated {} sessions without local override)",
                    trimmed, targets->size());
  return {};
}

base::Result<void> set_session_rule(SessionManager& sessions, std::string_view session_id,
                                    std::string_view guide_id, const std::shared_ptr<AgentState>& agent) {
  const std::string_view trimmed = base::unicode::trim(guide_id);
  if (trimmed.empty()) return base::fail("guide_id is empty");
  std::optional<std::string> previous;
  auto inputs = sessions.with_session(session_id, [&](SessionEntry& entry) {
    // Stores the new id and hands back the old one for the log line. The inputs must be taken
    // after this, so that they carry the new rule.
    previous = std::exchange(entry.selected_rule_id, std::string(guide_id));
    return SessionPromptInputs::of(entry);
  });
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  if (auto applied = apply_session_prompt(*inputs, agent.get()); !applied) return applied;
  // Choosing a rule for one session also makes it the default, but prompts of other sessions are
  // not reapplied here. A failed save is only logged, because this session has already switched.
  if (auto saved = config::set_default_rule_id(trimmed); !saved) {
    logging::log_warn(kUtilTarget, "Failed to save default_rule_id to runtime config: {}",
                      saved.error().message);
  }
  // Unlike the default above, a failure here is returned to the caller, although the new prompt is
  // already applied.
  if (auto updated = store::update_snapshot_meta(execute::snapshot_from_session(session_id, {})); !updated) {
    return std::unexpected(std::move(updated.error()));
  }
  logging::log_info(kUtilTarget, "Rule switched for session {}: {} -> {}", session_id, debug_rule(previous),
                    debug_rule(inputs->selected_rule_id));
  return {};
}

}  // namespace libdrov::session
