// The only way events leave the session runtime. deliver_core_event numbers an event and hands it
// to the session's subscriber in one critical section of the session's event channel, so numbers
// reach the sink in order; emit_turn_events turns an agent's events into session events, holding an
// embedded tool-call block back from Text events until it closes, the stage changes or the turn
// ends. Never fail; any thread. Callers must not hold the session map or a cell.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "llm/agents/agent_event.h"
#include "session/core_event.h"
#include "session/manager.h"
#include "session/tool_render.h"

namespace libdrov::session {

// Drops the event for an unknown id and when no subscriber is registered; with `number` set and
// no `seq` yet, the event takes the session's next sequence number even when it is dropped.
void deliver_core_event(std::string_view session_id, CoreEvent event, bool number);

// Makes `sink` the session's one subscriber and restarts numbering, so its first event has seq
// 1; "Session not found" or "Failed to lock session manager" otherwise. Events reach it only when
// `sessions` is SessionManager::shared(), where the runtime delivers them.
base::Result<void> subscribe_events(SessionManager& sessions, std::string_view session_id,
                                    std::shared_ptr<EventSink> sink);
// Drops the subscriber; an unknown session or an unusable map is ignored.
void unsubscribe_events(SessionManager& sessions, std::string_view session_id);

// One numbered Text event with `text`.
void emit_core_event(std::string_view session_id, std::string_view text);

// The text filter of one turn, shared by the turn's event callback and its runner.
struct TextFilter {
  std::mutex mutex;
  TextFilterState state;  // guarded by mutex
};

void emit_turn_events(std::string_view session_id, TextFilter& filter, const llm::agents::AgentEvent& event);

// Sends what the filter holds back (pending text, or the block rendered); the turn runner calls
// it before an Error event and before the End of a cancelled turn.
void flush_text_filter(std::string_view session_id, TextFilter& filter);

// A failed turn's one Error event (numbered, `errorMessage` = message), after what the filter held
// back. A cancelled turn ends through emit_turn_events with End, which flushes the same way.
void emit_turn_error(std::string_view session_id, TextFilter& filter, std::string message);

// The agent's event callback for one turn of the session, which must be live when it is made:
// the callback keeps the session's event channel from then on (an unknown session's events are
// dropped).
llm::agents::EventCallback make_turn_event_callback(std::string session_id,
                                                    std::shared_ptr<TextFilter> filter);

}  // namespace libdrov::session
