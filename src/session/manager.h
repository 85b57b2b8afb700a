// The process-wide table of live sessions and the record each one keeps between calls. Access
// pattern: lock the map, find the entry, read or change it (or copy the shared cells needed
// later), release before any waiting. Lock order: an agent's FifoMutex, then the map, then at
// most one cell of one entry (`turn` or `events`); a pending-confirmation slot is locked alone.
// Callable from any thread; nothing here waits while holding a lock. The operations of a live
// session receive the map they work on (live_session.h); a turn, its events and the snapshot it
// saves address the session by id in `SessionManager::shared()`, except that a turn's event
// callback keeps the entry's `events` cell for the turn (an entry leaves the map only while its
// agent is held, which a running turn does not allow).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/runtime/clock.h"
#include "base/runtime/fifo_mutex.h"
#include "session/core_event.h"
#include "session/modes.h"
#include "session/store/seen_revision.h"
#include "skills/rules.h"
#include "skills/skills_registry.h"

namespace libdrov::llm::agents {
class Agent;
}  // namespace libdrov::llm::agents

namespace libdrov::session {

inline constexpr std::string_view kLockManagerFailed = "Failed to lock session manager";
inline constexpr std::string_view kSessionNotFound = "Session not found";

// A value shared by reference between the entry and whoever copied the handle, behind its own
// mutex.
template <class T>
struct Cell {
  explicit Cell(T initial) : value(std::move(initial)) {}
  std::mutex mutex;
  T value;  // guarded by mutex
};

template <class T>
using SharedCell = std::shared_ptr<Cell<T>>;

template <class T>
SharedCell<T> make_cell(T initial) {
  return std::make_shared<Cell<T>>(std::move(initial));
}

// Reads a cell's value under its lock.
template <class T>
T read_cell(Cell<T>& cell) {
  std::lock_guard lock(cell.mutex);
  return cell.value;
}

// `fn(value)` under the cell's lock.
template <class T, class F>
auto with_cell(Cell<T>& cell, F&& fn) -> std::invoke_result_t<F, T&> {
  std::lock_guard lock(cell.mutex);
  return std::forward<F>(fn)(cell.value);
}

// Published by a running request; `trip` marks it cancelled and wakes whoever waits on `stop`.
struct CancelSignal {
  std::atomic<bool> cancelled{false};
  std::stop_source waker;
  void trip() {
    cancelled.store(true);
    waker.request_stop();
  }
};

struct CachedModelInfo {
  std::string base_url;
  std::string provider_id;
  std::string resolved_model_id;
  std::string model_id;
  friend bool operator==(const CachedModelInfo&, const CachedModelInfo&) = default;
};

// The agent of one session; turns, compaction and model changes hold `mutex` while they use it.
// An `execute` request holds `requests` from its start to its save, so the requests of one
// session run one after the other in arrival order and each saves before the next begins; it is
// taken before `mutex`.
struct AgentState {
  base::runtime::FifoMutex requests;
  base::runtime::FifoMutex mutex;
  std::shared_ptr<llm::agents::Agent> agent;  // guarded by mutex
  std::uint64_t prompt_inputs_taken = 0;      // guarded by mutex: the inputs of the last prompt rebuild
};

// Decisions remembered for the session, keyed by (call name, allow key): true allows the call.
using ToolConfirmMap = std::map<std::pair<std::string, std::string>, bool>;

// What the turns of a session read and write as they run, and what the front end asks about
// them, behind one lock (the entry's `turn` cell). The lock is held only to copy or change these
// values, never across a wait, so `cancel` and the status queries never wait for a running turn.
struct TurnState {
  std::shared_ptr<CancelSignal> cancel_signal;  // present while a turn runs; `cancel` trips it
  std::uint64_t turn_count = 0;                 // requests counted, saturating
  std::optional<std::string> title;             // the first request's text, stored with the snapshot
  std::uint64_t config_stamp = 0;               // of the configuration files at the last load
  std::optional<std::uint64_t> last_auto_compaction_turn;
  std::optional<std::uint32_t> last_auto_compaction_tokens;
  std::uint32_t auto_compaction_retries = 0;
  ResponseStage response_stage = ResponseStage::Thinking;
  std::optional<ToolActivity> tool_operation;
  ToolConfirmMap tool_confirm;
  CachedModelInfo cached_model_info;  // what the front end shows of the model, saved with the snapshot
};

// The session's one subscriber and the numbering of its events, behind one lock (the entry's
// `events` cell) so that numbering and hand-over are one step and numbers reach the sink in order.
struct EventChannel {
  std::shared_ptr<EventSink> subscriber;
  std::uint64_t event_seq = 0;  // the last number handed out
  SharedSessionId session_id;   // the entry's id, which the events the runtime builds carry
};

// The plain fields are guarded by the session map's lock; the cells by their own.
struct SessionEntry {
  std::string session_id;
  std::vector<std::string> disabled_skills;
  std::vector<std::string> active_skills;
  std::optional<std::string> selected_rule_id;
  std::shared_ptr<AgentState> agent;
  SharedCell<TurnState> turn = make_cell(TurnState{});
  SharedCell<EventChannel> events = make_cell(EventChannel{});
  std::shared_ptr<const skills::SkillsRegistry> skills = std::make_shared<const skills::SkillsRegistry>();
  std::shared_ptr<const skills::RuleMap> rules = std::make_shared<const skills::RuleMap>();
  // What this process last loaded or saved of the stored session; every save of it goes through.
  std::shared_ptr<store::SeenRevision> seen_revision = std::make_shared<store::SeenRevision>();
  std::uint64_t created_at = 0;  // Unix seconds
  std::uint64_t updated_at = 0;
  AgentMode agent_mode = AgentMode::Build;
  ApprovalMode approval_mode = ApprovalMode::Agent;
};

// A complete entry with every cell fresh, created_at = updated_at = now.
SessionEntry new_session_entry(std::string session_id, std::shared_ptr<AgentState> agent);

// Hashes any string form, so an entry is found by a `std::string_view` without making a string.
struct SessionIdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
};

using SessionMap = std::unordered_map<std::string, SessionEntry, SessionIdHash, std::equal_to<>>;

SessionEntry* find_session(SessionMap& map, std::string_view session_id);
std::vector<std::string> list_session_ids(const SessionMap& map);

class SessionManager {
 public:
  static SessionManager& shared();

  // Runs `fn(SessionMap&)` under the lock. A throw from `fn` poisons the manager (every later
  // call fails with "Failed to lock session manager") and is reported as that failure too.
  template <class F>
  auto with_map(F&& fn) -> base::Result<std::invoke_result_t<F, SessionMap&>> {
    using R = std::invoke_result_t<F, SessionMap&>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return base::fail(std::string(kLockManagerFailed));
    try {
      if constexpr (std::is_void_v<R>) {
        fn(sessions_);
        return {};
      } else {
        return fn(sessions_);
      }
    } catch (...) {
      poisoned_ = true;
      return base::fail(std::string(kLockManagerFailed));
    }
  }

  // The access pattern: `fn(SessionEntry&)` for the entry, or "Session not found".
  template <class F>
  auto with_session(std::string_view session_id, F&& fn)
      -> base::Result<std::invoke_result_t<F, SessionEntry&>> {
    using R = std::invoke_result_t<F, SessionEntry&>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return base::fail(std::string(kLockManagerFailed));
    SessionEntry* entry = find_session(sessions_, session_id);
    if (entry == nullptr) return base::fail(std::string(kSessionNotFound));
    try {
      if constexpr (std::is_void_v<R>) {
        fn(*entry);
        return {};
      } else {
        return fn(*entry);
      }
    } catch (...) {
      poisoned_ = true;
      return base::fail(std::string(kLockManagerFailed));
    }
  }

  // `fn(TurnState&)` under the entry's turn lock (the map lock held around it), or the failures
  // of with_session.
  template <class F>
  auto with_turn_state(std::string_view session_id, F&& fn)
      -> base::Result<std::invoke_result_t<F, TurnState&>> {
    return with_session(session_id, [&](SessionEntry& entry) { return with_cell(*entry.turn, fn); });
  }

  // Adds the entry unless its id is live; true when added.
  bool insert(SessionEntry entry);
  // Drops the entry of the id; true when there was one.
  bool remove(std::string_view session_id);

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  SessionMap sessions_;    // guarded by mutex_
};

// The setters never fail: an unknown id or an unusable lock leaves everything unchanged.
void set_response_stage(std::string_view session_id, ResponseStage stage);
void set_tool_operation(std::string_view session_id, std::optional<ToolActivity> activity);
void set_tool_confirm(std::string_view session_id, std::string_view tool_name, std::string_view allow_key,
                      bool allowed);
// A refusal for the key unless it holds a decision already: an allowance for the session stays.
void refuse_tool_confirm_if_undecided(std::string_view session_id, std::string_view tool_name,
                                      std::string_view allow_key);

// Unix time in milliseconds and in seconds; 0 before the epoch.
using base::runtime::unix_time_ms;
std::uint64_t unix_time_s();

}  // namespace libdrov::session
