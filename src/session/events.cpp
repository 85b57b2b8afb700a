#include "session/events.h"

#include <functional>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "logging/logging.h"
#include "session/event_log.h"
#include "session/manager.h"

namespace libdrov::session {
namespace {

constexpr std::uint64_t kMaxSeq = std::numeric_limits<std::int64_t>::max();

std::string stage_marker(llm::agents::AgentStage stage) {
  switch (stage) {
    case llm::agents::AgentStage::Thinking: return "__THINKING__";
    case llm::agents::AgentStage::Answering: return "__ANSWERING__";
  }
  return "__ANSWERING__";
}

ResponseStage response_stage_of(llm::agents::AgentStage stage) {
  switch (stage) {
    case llm::agents::AgentStage::Thinking: return ResponseStage::Thinking;
    case llm::agents::AgentStage::Answering: return ResponseStage::Answering;
  }
  return ResponseStage::Answering;
}

// Feeds one piece of streamed text through the filter and hands each part that may be shown now
// to `send`, in order. The held-back tail keeps its buffer from piece to piece and the piece is
// joined to it in place, so ordinary text costs one copy: the part that is sent.
template <class Send>
void filter_text(TextFilterState& state, std::string_view piece, Send&& send) {
  std::string carry;  // what follows a tag, fed through the loop again
  std::string_view text = piece;
  while (!text.empty()) {
    if (state.in_block) {
      // Only the new text, and a tag's length before it, can hold a closing tag not seen yet:
      // a block that streams in many pieces is searched once, not once per piece.
      const std::size_t seen = state.block_text.size();
      const std::size_t from = seen >= kToolCallsCloseTag.size() ? seen - (kToolCallsCloseTag.size() - 1) : 0;
      state.block_text.append(text);
      // A complete block ends at its closing tag; what follows is ordinary text again.
      const std::size_t close = state.block_text.find(kToolCallsCloseTag, from);
      if (close == std::string::npos) break;
      carry = state.block_text.substr(close + kToolCallsCloseTag.size());
      text = carry;
      state.block_text.resize(close);
      send(render_tool_calls_block(state.block_text));
      state = TextFilterState{};
      continue;
    }
    std::string& joined = state.pending_text;
    joined.append(text);
    const std::size_t open = joined.find(kToolCallsOpenTag);
    if (open != std::string::npos) {
      if (open > 0) send(std::string_view(joined).substr(0, open));
      state.in_block = true;
      carry = joined.substr(open + kToolCallsOpenTag.size());
      joined.clear();
      text = carry;
      continue;
    }
    // Keep enough of the end back that a tag split across pieces is still found.
    const std::size_t keep = kToolCallsOpenTag.size() - 1;
    if (joined.size() > keep) {
      const std::size_t cut = base::unicode::floor_char_boundary(joined, joined.size() - keep);
      if (cut > 0) send(std::string_view(joined).substr(0, cut));
      joined.erase(0, cut);
    }
    break;
  }
}

CoreEvent event_now(std::string_view session_id, CoreEventType type) {
  return make_core_event(std::string(session_id), type, unix_time_ms());
}

using Channel = Cell<EventChannel>;

// The session's event channel, or for an unknown session (or an unusable map) a channel of its
// own that no subscriber reaches, so that its events are dropped as those of an unknown session.
SharedCell<EventChannel> channel_of(std::string_view session_id) {
  auto found =
      SessionManager::shared().with_session(session_id, [](SessionEntry& entry) { return entry.events; });
  return found ? std::move(*found) : make_cell(EventChannel{});
}

// `fn(channel)` with the session map held; an unknown session is ignored.
template <class F>
void with_channel_of(std::string_view session_id, F&& fn) {
  (void)SessionManager::shared().with_session(session_id, [&](SessionEntry& entry) { fn(*entry.events); });
}

std::uint64_t next_seq(EventChannel& channel) {
  if (channel.event_seq < kMaxSeq) ++channel.event_seq;
  return channel.event_seq;
}

// Hands the event to the subscriber, with the channel locked.
void hand_over(EventChannel& channel, CoreEvent&& event) {
  const bool is_end = event.event_type == CoreEventType::End;
  try {
    channel.subscriber->deliver(std::move(event), is_end);
  } catch (...) {
    // A refused hand-over is not the sender's concern.
  }
}

void deliver_to(Channel& cell, CoreEvent&& event, bool number) {
  with_cell(cell, [&](EventChannel& channel) {
    if (number && !event.seq) event.seq = next_seq(channel);
    if (channel.subscriber) hand_over(channel, std::move(event));
  });
}

// Numbers an event and lets `send(channel, seq)` hand it to the subscriber, in one critical
// section of the channel; without a subscriber the number is used up and nothing is built.
template <class Send>
void deliver_numbered(Channel& cell, Send&& send) {
  with_cell(cell, [&](EventChannel& channel) {
    const std::uint64_t seq = next_seq(channel);
    if (!channel.subscriber) return;
    try {
      send(channel, seq);
    } catch (...) {
      // A refused hand-over, or no memory to build the event: it is lost.
    }
  });
}

// One numbered Text event.
void send_text(Channel& cell, std::string_view text) {
  deliver_numbered(cell, [&](EventChannel& channel, std::uint64_t seq) {
    channel.subscriber->deliver_text(channel.session_id, seq, unix_time_ms(), text);
  });
}

// A part of a turn's text; none when it is empty.
void send_part(Channel& cell, std::string_view part) {
  if (!part.empty()) send_text(cell, part);
}

// Text is sent while the filter is held so that the pieces of one turn keep their order.
void send_filtered(Channel& cell, TextFilter& filter, std::string_view piece) {
  if (piece.empty()) return;
  std::lock_guard lock(filter.mutex);
  filter_text(filter.state, piece, [&](std::string_view part) { send_part(cell, part); });
}

void flush_filter(Channel& cell, TextFilter& filter) {
  std::vector<std::string> parts;
  {
    std::lock_guard lock(filter.mutex);
    parts = render_tool_calls_text(filter.state);
  }
  for (const std::string& part : parts) send_part(cell, part);
}

TokenStatsFigures figures_of(const llm::billing::TokenStatsRecord& rq,
                             const llm::billing::TokenStatsRecord& ss) {
  return TokenStatsFigures{
      .counts = {rq.input_tokens, rq.input_cached_tokens, rq.output_tokens, rq.output_thinking_tokens,
                 rq.cache_creation_input_tokens, ss.input_tokens, ss.input_cached_tokens, ss.output_tokens,
                 ss.output_thinking_tokens, ss.cache_creation_input_tokens},
      .token_estimated = rq.is_estimated,
      .input_estimated =
          rq.input_tokens == 0 && rq.input_cached_tokens == 0 && rq.cache_creation_input_tokens == 0,
  };
}

void send_token_stats(Channel& cell, const llm::billing::TokenStatsRecord& rq,
                      const llm::billing::TokenStatsRecord& ss) {
  logging::log_debug(logging::kSdkTarget,
                     "[FFI] Emitting TokenStats(est:{}) | Req(in:{}, c:{}, out:{}, t:{}, w:{}) | "
                     "Ses(in:{}, c:{}, out:{}, t:{}, w:{})",
                     rq.is_estimated, rq.input_tokens, rq.input_cached_tokens, rq.output_tokens,
                     rq.output_thinking_tokens, rq.cache_creation_input_tokens, ss.input_tokens,
                     ss.input_cached_tokens, ss.output_tokens, ss.output_thinking_tokens,
                     ss.cache_creation_input_tokens);
  const TokenStatsFigures figures = figures_of(rq, ss);
  deliver_numbered(cell, [&](EventChannel& channel, std::uint64_t seq) {
    channel.subscriber->deliver_token_stats(channel.session_id, seq, unix_time_ms(), figures);
  });
}

void send_turn_event(std::string_view session_id, Channel& cell, TextFilter& filter,
                     const llm::agents::AgentEvent& event) {
  namespace ev = llm::agents::agent_event;
  std::visit(
      [&](const auto& item) {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, ev::Text>) {
          send_filtered(cell, filter, item.text);
        } else if constexpr (std::is_same_v<T, ev::StageStart>) {
          flush_filter(cell, filter);
          const ResponseStage stage = response_stage_of(item.stage);
          set_response_stage(session_id, stage);
          log_session_event(session_id, "stage_changed",
                            {{"stage", std::string(response_stage_text(stage))}});
          CoreEvent out = event_now(session_id, CoreEventType::StageStart);
          out.stage = stage_marker(item.stage);
          deliver_to(cell, std::move(out), true);
        } else if constexpr (std::is_same_v<T, ev::StageEnd>) {
          flush_filter(cell, filter);
          CoreEvent out = event_now(session_id, CoreEventType::StageEnd);
          out.stage = stage_marker(item.stage);
          deliver_to(cell, std::move(out), true);
        } else if constexpr (std::is_same_v<T, ev::TokenStats>) {
          send_token_stats(cell, item.request, item.session);
        } else if constexpr (std::is_same_v<T, ev::End>) {
          flush_filter(cell, filter);
          set_response_stage(session_id, ResponseStage::End);
          CoreEvent out = event_now(session_id, CoreEventType::End);
          out.stage = "__END__";
          deliver_to(cell, std::move(out), true);
        }
      },
      event);
}

// The events of one turn. The session's channel is taken once, when the turn starts: a session
// leaves the map only while its agent is held, which a running turn does not allow, so the
// channel stays the one that subscribe_events and unsubscribe_events change.
class TurnEventReceiver final : public llm::agents::EventReceiver {
 public:
  TurnEventReceiver(std::string session_id, std::shared_ptr<TextFilter> filter)
      : session_id_(std::move(session_id)), channel_(channel_of(session_id_)), filter_(std::move(filter)) {}

  void event(const llm::agents::AgentEvent& event) const override {
    send_turn_event(session_id_, *channel_, *filter_, event);
  }
  void text(std::string_view piece) const override { send_filtered(*channel_, *filter_, piece); }
  void token_stats(const llm::billing::TokenStatsRecord& request,
                   const llm::billing::TokenStatsRecord& session) const override {
    send_token_stats(*channel_, request, session);
  }

 private:
  std::string session_id_;
  SharedCell<EventChannel> channel_;
  std::shared_ptr<TextFilter> filter_;
};

}  // namespace

void deliver_core_event(std::string_view session_id, CoreEvent event, bool number) {
  with_channel_of(session_id, [&](Channel& cell) { deliver_to(cell, std::move(event), number); });
}

base::Result<void> subscribe_events(SessionManager& sessions, std::string_view session_id,
                                    std::shared_ptr<EventSink> sink) {
  // The sink it replaces is released after the locks.
  auto stored = sessions.with_session(session_id, [&](SessionEntry& entry) {
    return with_cell(*entry.events, [&](EventChannel& channel) {
      channel.event_seq = 0;
      return std::exchange(channel.subscriber, std::move(sink));
    });
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  return {};
}

void unsubscribe_events(SessionManager& sessions, std::string_view session_id) {
  auto dropped = sessions.with_session(session_id, [](SessionEntry& entry) {
    return with_cell(*entry.events,
                     [](EventChannel& channel) { return std::exchange(channel.subscriber, nullptr); });
  });
  // `dropped` releases the sink outside the locks.
}

void emit_core_event(std::string_view session_id, std::string_view text) {
  with_channel_of(session_id, [&](Channel& cell) { send_text(cell, text); });
}

void flush_text_filter(std::string_view session_id, TextFilter& filter) {
  flush_filter(*channel_of(session_id), filter);
}

void emit_turn_events(std::string_view session_id, TextFilter& filter, const llm::agents::AgentEvent& event) {
  send_turn_event(session_id, *channel_of(session_id), filter, event);
}

void emit_turn_error(std::string_view session_id, TextFilter& filter, std::string message) {
  const SharedCell<EventChannel> channel = channel_of(session_id);
  flush_filter(*channel, filter);
  CoreEvent out = event_now(session_id, CoreEventType::Error);
  out.error_message = std::move(message);
  deliver_to(*channel, std::move(out), true);
}

llm::agents::EventCallback make_turn_event_callback(std::string session_id,
                                                    std::shared_ptr<TextFilter> filter) {
  return llm::agents::EventCallback(
      std::make_shared<const TurnEventReceiver>(std::move(session_id), std::move(filter)));
}

}  // namespace libdrov::session
