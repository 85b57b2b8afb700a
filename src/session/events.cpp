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
// to `send`, in order. The held-back tail keeps its buffer from piece to piece, so ordinary text
// costs one copy: the part that is sent.
template <class Send>
void filter_text(TextFilterState& state, std::string_view piece, Send&& send) {
  std::string carry;  // what follows a tag, fed through the loop again
  std::string_view text = piece;
  while (!text.empty()) {
    if (state.in_block) {
      state.block_text.append(text);
      // A complete block ends at its closing tag; what follows is ordinary text again.
      const std::size_t close = state.block_text.find(kToolCallsCloseTag);
      if (close == std::string::npos) break;
      carry = state.block_text.substr(close + kToolCallsCloseTag.size());
      text = carry;
      state.block_text.resize(close);
      send(render_tool_calls_block(state.block_text));
      state = TextFilterState{};
      continue;
    }
    std::string joined = std::move(state.pending_text);
    joined.append(text);
    state.pending_text.clear();
    const std::size_t open = joined.find(kToolCallsOpenTag);
    if (open != std::string::npos) {
      if (open > 0) send(std::string_view(joined).substr(0, open));
      state.in_block = true;
      carry = joined.substr(open + kToolCallsOpenTag.size());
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
    state.pending_text = std::move(joined);
    break;
  }
}

CoreEvent event_now(std::string_view session_id, CoreEventType type) {
  return make_core_event(std::string(session_id), type, unix_time_ms());
}

CoreEvent event_now(const EventChannel& channel, CoreEventType type) {
  return make_core_event(channel.session_id, type, unix_time_ms());
}

void send_text_now(std::string_view session_id, std::string_view part) {
  if (!part.empty()) emit_core_event(session_id, part);
}

std::uint64_t next_seq(EventChannel& channel) {
  if (channel.event_seq < kMaxSeq) ++channel.event_seq;
  return channel.event_seq;
}

// `fn(channel)` with the session's event channel locked; an unknown session is ignored.
template <class F>
void with_event_channel(std::string_view session_id, F&& fn) {
  (void)SessionManager::shared().with_session(session_id,
                                              [&](SessionEntry& entry) { with_cell(*entry.events, fn); });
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

// Numbers an event of the session and lets `send(channel, seq)` hand it to the subscriber, in one
// critical section of the event channel; without a subscriber the number is used up and nothing
// is built.
template <class Send>
void deliver_numbered(std::string_view session_id, Send&& send) {
  with_event_channel(session_id, [&](EventChannel& channel) {
    const std::uint64_t seq = next_seq(channel);
    if (!channel.subscriber) return;
    try {
      send(channel, seq);
    } catch (...) {
      // A refused hand-over, or no memory to build the event: it is lost.
    }
  });
}

}  // namespace

void deliver_core_event(std::string_view session_id, CoreEvent event, bool number) {
  with_event_channel(session_id, [&](EventChannel& channel) {
    if (number && !event.seq) event.seq = next_seq(channel);
    if (channel.subscriber) hand_over(channel, std::move(event));
  });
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
  deliver_numbered(session_id, [&](EventChannel& channel, std::uint64_t seq) {
    channel.subscriber->deliver_text(channel.session_id, seq, unix_time_ms(), text);
  });
}

void flush_text_filter(std::string_view session_id, TextFilter& filter) {
  std::vector<std::string> parts;
  {
    std::lock_guard lock(filter.mutex);
    parts = render_tool_calls_text(filter.state);
  }
  for (const std::string& part : parts) send_text_now(session_id, part);
}

void emit_turn_events(std::string_view session_id, TextFilter& filter, const llm::agents::AgentEvent& event) {
  namespace ev = llm::agents::agent_event;
  std::visit(
      [&](const auto& item) {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, ev::Text>) {
          if (item.text.empty()) return;
          // Text is sent while the filter is held so that the pieces of one turn keep their order.
          std::lock_guard lock(filter.mutex);
          filter_text(filter.state, item.text,
                      [&](std::string_view part) { send_text_now(session_id, part); });
        } else if constexpr (std::is_same_v<T, ev::StageStart>) {
          flush_text_filter(session_id, filter);
          const ResponseStage stage = response_stage_of(item.stage);
          set_response_stage(session_id, stage);
          log_session_event(session_id, "stage_changed",
                            {{"stage", std::string(response_stage_text(stage))}});
          CoreEvent out = event_now(session_id, CoreEventType::StageStart);
          out.stage = stage_marker(item.stage);
          deliver_core_event(session_id, std::move(out), true);
        } else if constexpr (std::is_same_v<T, ev::StageEnd>) {
          flush_text_filter(session_id, filter);
          CoreEvent out = event_now(session_id, CoreEventType::StageEnd);
          out.stage = stage_marker(item.stage);
          deliver_core_event(session_id, std::move(out), true);
        } else if constexpr (std::is_same_v<T, ev::TokenStats>) {
          const auto& rq = item.request;
          const auto& ss = item.session;
          logging::log_debug(logging::kSdkTarget,
                             "[FFI] Emitting TokenStats(est:{}) | Req(in:{}, c:{}, out:{}, t:{}, w:{}) | "
                             "Ses(in:{}, c:{}, out:{}, t:{}, w:{})",
                             rq.is_estimated, rq.input_tokens, rq.input_cached_tokens, rq.output_tokens,
                             rq.output_thinking_tokens, rq.cache_creation_input_tokens, ss.input_tokens,
                             ss.input_cached_tokens, ss.output_tokens, ss.output_thinking_tokens,
                             ss.cache_creation_input_tokens);
          deliver_numbered(session_id, [&](EventChannel& channel, std::uint64_t seq) {
            CoreEvent out = event_now(channel, CoreEventType::TokenStats);
            out.seq = seq;
            out.input_tokens = rq.input_tokens;
            out.input_cached_tokens = rq.input_cached_tokens;
            out.output_tokens = rq.output_tokens;
            out.output_thinking_tokens = rq.output_thinking_tokens;
            out.cache_creation_input_tokens = rq.cache_creation_input_tokens;
            out.session_input_tokens = ss.input_tokens;
            out.session_input_cached_tokens = ss.input_cached_tokens;
            out.session_output_tokens = ss.output_tokens;
            out.session_output_thinking_tokens = ss.output_thinking_tokens;
            out.session_cache_creation_input_tokens = ss.cache_creation_input_tokens;
            out.token_estimated = rq.is_estimated;
            out.input_estimated =
                rq.input_tokens == 0 && rq.input_cached_tokens == 0 && rq.cache_creation_input_tokens == 0;
            hand_over(channel, std::move(out));
          });
        } else if constexpr (std::is_same_v<T, ev::End>) {
          flush_text_filter(session_id, filter);
          set_response_stage(session_id, ResponseStage::End);
          CoreEvent out = event_now(session_id, CoreEventType::End);
          out.stage = "__END__";
          deliver_core_event(session_id, std::move(out), true);
        }
      },
      event);
}

void emit_turn_error(std::string_view session_id, TextFilter& filter, std::string message) {
  flush_text_filter(session_id, filter);
  CoreEvent out = event_now(session_id, CoreEventType::Error);
  out.error_message = std::move(message);
  deliver_core_event(session_id, std::move(out), true);
}

llm::agents::EventCallback make_turn_event_callback(std::string session_id,
                                                    std::shared_ptr<TextFilter> filter) {
  return std::make_shared<const std::function<void(const llm::agents::AgentEvent&)>>(
      [session_id = std::move(session_id), filter = std::move(filter)](const llm::agents::AgentEvent& event) {
        emit_turn_events(session_id, *filter, event);
      });
}

}  // namespace libdrov::session
