// One Messages stream event, in its JSON form, to the normalised chunks it stands for: usage at
// the message start and delta, text, tool-call fragments numbered per stream, the stop reason,
// and at the message stop the tool calls the model wrote as an embedded block. Only an "error"
// event fails; a missing or mistyped member gives a default or no chunk. Pure; one stream's calls
// come one at a time, in event order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "llm/models/chat_chunk.h"
#include "llm/models/message.h"

namespace libdrov::llm::models::client {

// The answer text kept for the embedded-block read; text beyond it still reaches the consumer.
inline constexpr std::size_t kMaxAccumulatedTextBytes = std::size_t{16} << 20;

struct StreamedToolUse {
  std::string id;
  std::uint64_t ordinal = 0;  // the tool-call index this block's fragments carry
  std::string name;

  friend bool operator==(const StreamedToolUse&, const StreamedToolUse&) = default;
};

// What one stream remembers between events; created empty with the stream and only ever grows.
struct MessagesStreamState {
  std::string accumulated_text;
  std::map<std::uint64_t, StreamedToolUse> tool_uses;  // by content-block index
  std::uint64_t tool_call_count = 0;                   // the next call's tool-call index
  bool finish_sent = false;
  // The embedded block has been read at a message stop; a repeated stop must not hand its calls
  // out again, for they would run twice.
  bool embedded_read = false;
  // Every call id handed out so far, so that a derived id never repeats one of them.
  ToolCallIds ids;
};

// Zero, one or two chunks, in the order they are to be handed out; a failure only for an
// "error" event ("Anthropic stream error: {}") and for a message_delta whose stop reason says the
// context window filled up ("... (model_context_window_exceeded)"), and then the state is unchanged.
base::Result<std::vector<ChatChunk>> handle_stream_event(MessagesStreamState& state,
                                                         const nlohmann::json& event);

}  // namespace libdrov::llm::models::client
