// The event record a session sends to its one subscriber, the sink interface the subscriber
// implements, and the event's JSON form (camelCase keys, absent fields left out) that the
// binding and the tests read. Plain values; nothing here blocks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "session/event_type.h"

namespace libdrov::session {

struct CoreConfirmRequest {
  std::string request_id;
  std::string tool_name;
  std::string arguments;  // as the model wrote them, before any member was added
  std::string kind;
  std::string key_path;
  friend bool operator==(const CoreConfirmRequest&, const CoreConfirmRequest&) = default;
};

// The id of the session an event belongs to. Copies share one immutable text, so the many events
// of a session carry its id without copying it; compares by the text.
class SharedSessionId {
 public:
  SharedSessionId() = default;
  explicit SharedSessionId(std::string id) : text_(std::make_shared<const std::string>(std::move(id))) {}

  const std::string& str() const { return text_ ? *text_ : empty_text(); }
  // The same text object, so a reader may skip comparing the characters.
  bool same_text(const SharedSessionId& other) const { return text_ == other.text_; }

  friend bool operator==(const SharedSessionId& a, const SharedSessionId& b) {
    return a.same_text(b) || a.str() == b.str();
  }

 private:
  static const std::string& empty_text();
  std::shared_ptr<const std::string> text_;
};

struct CoreEvent {
  std::uint16_t protocol_version = 1;
  SharedSessionId session_id;
  std::uint64_t ts_ms = 0;
  CoreEventType event_type = CoreEventType::Text;
  std::optional<std::uint64_t> seq;  // set when the event is delivered
  std::optional<std::string> text;
  std::optional<std::string> stage;
  std::optional<std::string> tool_operation;
  std::optional<std::string> tool_name;
  std::optional<std::string> key_path;
  std::optional<std::string> kind;
  std::optional<std::string> args_summary;
  std::optional<std::string> input_summary;
  std::optional<std::string> response_summary;
  std::optional<std::string> output_summary;
  std::optional<bool> success;
  std::optional<CoreConfirmRequest> confirm;
  std::optional<std::string> error_message;
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> input_cached_tokens;
  std::optional<std::uint32_t> output_tokens;
  std::optional<std::uint32_t> output_thinking_tokens;
  std::optional<std::uint32_t> cache_creation_input_tokens;
  std::optional<bool> token_estimated;
  std::optional<bool> input_estimated;
  std::optional<std::uint32_t> session_input_tokens;
  std::optional<std::uint32_t> session_input_cached_tokens;
  std::optional<std::uint32_t> session_output_tokens;
  std::optional<std::uint32_t> session_output_thinking_tokens;
  std::optional<std::uint32_t> session_cache_creation_input_tokens;
  friend bool operator==(const CoreEvent&, const CoreEvent&) = default;
};

// An event with the common keys filled: protocol version 1, the id, `ts_ms` and the type.
CoreEvent make_core_event(std::string session_id, CoreEventType type, std::uint64_t ts_ms);
CoreEvent make_core_event(SharedSessionId session_id, CoreEventType type, std::uint64_t ts_ms);

// The ten token keys of an event (a CoreEvent, const or not), request then session, in key order.
template <class Event>
auto token_counts(Event& e) {
  return std::array{&e.input_tokens,
                    &e.input_cached_tokens,
                    &e.output_tokens,
                    &e.output_thinking_tokens,
                    &e.cache_creation_input_tokens,
                    &e.session_input_tokens,
                    &e.session_input_cached_tokens,
                    &e.session_output_tokens,
                    &e.session_output_thinking_tokens,
                    &e.session_cache_creation_input_tokens};
}

// The values of a TokenStats event as the runtime sends it, with every token key.
struct TokenStatsFigures {
  std::array<std::uint32_t, 10> counts{};  // in the order of token_counts
  bool token_estimated = false;
  bool input_estimated = false;
};

// A TokenStats event with protocol version 1, `seq`, `ts_ms` and the figures, and no other key.
CoreEvent make_token_stats_event(SharedSessionId session_id, std::uint64_t seq, std::uint64_t ts_ms,
                                 const TokenStatsFigures& figures);

// The JavaScript-shaped object: "eventType" as the type's name, absent fields left out.
nlohmann::json core_event_json(const CoreEvent& event);

// Where a session's events go. Its functions are called with the session's event channel locked
// (and at times the session map), so they must queue the event and return without waiting or
// calling back into the session runtime. Any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // The sink takes what it keeps of `event`, which the caller drops afterwards.
  virtual void deliver(CoreEvent&& event, bool is_end) = 0;
  // A Text event with protocol version 1, `seq`, `ts_ms` and `text`, and no other key: what
  // `deliver` of that event does, which is how this does it unless a sink has a cheaper way.
  virtual void deliver_text(const SharedSessionId& session_id, std::uint64_t seq, std::uint64_t ts_ms,
                            std::string_view text);
  // The same for the event of make_token_stats_event.
  virtual void deliver_token_stats(const SharedSessionId& session_id, std::uint64_t seq, std::uint64_t ts_ms,
                                   const TokenStatsFigures& figures);
};

}  // namespace libdrov::session
