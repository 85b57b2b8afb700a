/*
 * Builds session entries and finds, adds, removes and updates them in the session map.
 * find_session and list_session_ids take no lock themselves, so their caller must hold the map's.
 * insert and remove go through with_map and turn its failure into false, while the setters at the
 * end work on the shared manager and drop the result.
 */
#include "session/manager.h"

namespace libdrov::session {

std::uint64_t unix_time_s() { return unix_time_ms() / 1000; }

SessionEntry new_session_entry(std::string session_id, std::shared_ptr<AgentState> agent) {
  SessionEntry entry;
  entry.session_id = std::move(session_id);
  // Read from the entry, as the parameter has been moved from. The cell's lock is not taken
  // because nobody else has the entry yet.
  entry.events->value.session_id = SharedSessionId(entry.session_id);
  entry.agent = std::move(agent);
  entry.created_at = unix_time_s();
  entry.updated_at = entry.created_at;
  return entry;
}

SessionEntry* find_session(SessionMap& map, std::string_view session_id) {
  const auto it = map.find(session_id);
  // The pointer is good only while the map's lock is held: once it is released, another thread may
  // erase the entry.
  return it == map.end() ? nullptr : &it->second;
}

std::vector<std::string> list_session_ids(const SessionMap& map) {
  std::vector<std::string> ids;
  ids.reserve(map.size());
  for (const auto& [id, entry] : map) ids.push_back(id);
  return ids;
}

SessionManager& SessionManager::shared() {
  // Never deleted, so threads still running while the process exits can go on using it.
  static SessionManager* manager = new SessionManager();
  return *manager;
}

bool SessionManager::insert(SessionEntry entry) {
  auto added = with_map([&](SessionMap& map) {
    // The key is a copy because the entry, which holds the id, is itself moved in the same call.
    std::string id = entry.session_id;
    return map.try_emplace(std::move(id), std::move(entry)).second;
  });
  return added.value_or(false);
}

bool SessionManager::remove(std::string_view session_id) {
  auto removed = with_map([&](SessionMap& map) { return map.erase(std::string(session_id)) > 0; });
  return removed.value_or(false);
}

void set_response_stage(std::string_view session_id, ResponseStage stage) {
  (void)SessionManager::shared().with_turn_state(session_id,
                                                 [&](TurnState& turn) { turn.response_stage = stage; });
}

void set_tool_operation(std::string_view session_id, std::optional<ToolActivity> activity) {
  (void)SessionManager::shared().with_turn_state(session_id,
                                                 [&](TurnState& turn) { turn.tool_operation = activity; });
}

void set_tool_confirm(std::string_view session_id, std::string_view tool_name, std::string_view allow_key,
                      bool allowed) {
  (void)SessionManager::shared().with_turn_state(session_id, [&](TurnState& turn) {
    // Overwrites an earlier decision, unlike try_emplace below: after true, a refusal leaves false
    // here but true there.
    turn.tool_confirm[{std::string(tool_name), std::string(allow_key)}] = allowed;
  });
}

void refuse_tool_confirm_if_undecided(std::string_view session_id, std::string_view tool_name,
                                      std::string_view allow_key) {
  (void)SessionManager::shared().with_turn_state(session_id, [&](TurnState& turn) {
    turn.tool_confirm.try_emplace({std::string(tool_name), std::string(allow_key)}, false);
  });
}

}  // namespace libdrov::session
