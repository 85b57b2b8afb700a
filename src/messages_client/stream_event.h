// The events of a streamed answer, each the data of one server-sent event, tagged by `type`.
// Reading the event's own members (the JSON text, the tag) fails with " at line L column C";
// reading the members set aside for the chosen kind fails with the bare rule text ("missing
// field `input_tokens`"). Written as a JSON value whose objects sort their members. Pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/record/field.h"
#include "messages_client/content_block.h"
#include "messages_client/error.h"
#include "messages_client/response.h"

namespace libdrov::messages_client {

// The message announced by message_start: a response whose content may be left out (empty).
struct MessageMetadata : MessagesResponse {
  static constexpr auto kRecord = rec::describe<MessageMetadata>(
      "struct MessageMetadata", rec::field("id", &MessagesResponse::id),
      rec::field("type", &MessagesResponse::type), rec::field("role", &MessagesResponse::role),
      rec::field("content", &MessagesResponse::content).or_default(),
      rec::field("model", &MessagesResponse::model),
      rec::field("stop_reason", &MessagesResponse::stop_reason).read_with<StopReason::Reader>(),
      rec::field("stop_sequence", &MessagesResponse::stop_sequence),
      rec::field("usage", &MessagesResponse::usage));
  friend bool operator==(const MessageMetadata&, const MessageMetadata&) = default;
};

// The counts of a message_delta. The service leaves the input count out (or sends null) there.
struct MessageDeltaUsage {
  std::optional<std::uint32_t> input_tokens;
  std::uint32_t output_tokens = 0;
  std::optional<std::uint32_t> cache_creation_input_tokens;
  std::optional<std::uint32_t> cache_read_input_tokens;
  static constexpr auto kRecord = rec::describe<MessageDeltaUsage>(
      "struct MessageDeltaUsage", rec::field("input_tokens", &MessageDeltaUsage::input_tokens),
      rec::field("output_tokens", &MessageDeltaUsage::output_tokens),
      rec::field("cache_creation_input_tokens", &MessageDeltaUsage::cache_creation_input_tokens),
      rec::field("cache_read_input_tokens", &MessageDeltaUsage::cache_read_input_tokens));
  friend bool operator==(const MessageDeltaUsage&, const MessageDeltaUsage&) = default;
};

struct TextDelta {
  std::string text;
  static constexpr auto kRecord = rec::describe<TextDelta>("struct variant ContentDelta::TextDelta",
                                                           rec::field("text", &TextDelta::text));
  friend bool operator==(const TextDelta&, const TextDelta&) = default;
};
struct InputJsonDelta {
  std::string partial_json;
  static constexpr auto kRecord =
      rec::describe<InputJsonDelta>("struct variant ContentDelta::InputJsonDelta",
                                    rec::field("partial_json", &InputJsonDelta::partial_json));
  friend bool operator==(const InputJsonDelta&, const InputJsonDelta&) = default;
};
struct ThinkingDelta {
  std::string thinking;
  static constexpr auto kRecord = rec::describe<ThinkingDelta>(
      "struct variant ContentDelta::ThinkingDelta", rec::field("thinking", &ThinkingDelta::thinking));
  friend bool operator==(const ThinkingDelta&, const ThinkingDelta&) = default;
};
struct SignatureDelta {
  std::string signature;
  static constexpr auto kRecord = rec::describe<SignatureDelta>(
      "struct variant ContentDelta::SignatureDelta", rec::field("signature", &SignatureDelta::signature));
  friend bool operator==(const SignatureDelta&, const SignatureDelta&) = default;
};

struct ContentDelta {
  std::variant<TextDelta, InputJsonDelta, ThinkingDelta, SignatureDelta> value;
  static constexpr auto kTagged = rec::tagged(
      "ContentDelta", "type",
      std::array<std::string_view, 4>{"text_delta", "input_json_delta", "thinking_delta", "signature_delta"});
  friend bool operator==(const ContentDelta&, const ContentDelta&) = default;
};

struct MessageDelta {
  std::optional<StopReason> stop_reason;
  std::optional<std::string> stop_sequence;
  static constexpr auto kRecord = rec::describe<MessageDelta>(
      "struct MessageDelta",
      rec::field("stop_reason", &MessageDelta::stop_reason).read_with<StopReason::Reader>(),
      rec::field("stop_sequence", &MessageDelta::stop_sequence));
  friend bool operator==(const MessageDelta&, const MessageDelta&) = default;
};

struct MessageStartEvent {
  MessageMetadata message;
  static constexpr auto kRecord = rec::describe<MessageStartEvent>(
      "struct variant StreamEvent::MessageStart", rec::field("message", &MessageStartEvent::message));
  friend bool operator==(const MessageStartEvent&, const MessageStartEvent&) = default;
};
struct ContentBlockStartEvent {
  std::uint64_t index = 0;
  ContentBlock content_block;
  static constexpr auto kRecord = rec::describe<ContentBlockStartEvent>(
      "struct variant StreamEvent::ContentBlockStart", rec::field("index", &ContentBlockStartEvent::index),
      rec::field("content_block", &ContentBlockStartEvent::content_block));
  friend bool operator==(const ContentBlockStartEvent&, const ContentBlockStartEvent&) = default;
};
struct ContentBlockDeltaEvent {
  std::uint64_t index = 0;
  ContentDelta delta;
  static constexpr auto kRecord = rec::describe<ContentBlockDeltaEvent>(
      "struct variant StreamEvent::ContentBlockDelta", rec::field("index", &ContentBlockDeltaEvent::index),
      rec::field("delta", &ContentBlockDeltaEvent::delta));
  friend bool operator==(const ContentBlockDeltaEvent&, const ContentBlockDeltaEvent&) = default;
};
struct ContentBlockStopEvent {
  std::uint64_t index = 0;
  static constexpr auto kRecord = rec::describe<ContentBlockStopEvent>(
      "struct variant StreamEvent::ContentBlockStop", rec::field("index", &ContentBlockStopEvent::index));
  friend bool operator==(const ContentBlockStopEvent&, const ContentBlockStopEvent&) = default;
};
struct MessageDeltaEvent {
  MessageDelta delta;
  MessageDeltaUsage usage;
  static constexpr auto kRecord = rec::describe<MessageDeltaEvent>(
      "struct variant StreamEvent::MessageDelta", rec::field("delta", &MessageDeltaEvent::delta),
      rec::field("usage", &MessageDeltaEvent::usage));
  friend bool operator==(const MessageDeltaEvent&, const MessageDeltaEvent&) = default;
};
struct MessageStopEvent {
  static constexpr auto kRecord = rec::describe<MessageStopEvent>("struct variant StreamEvent::MessageStop");
  friend bool operator==(const MessageStopEvent&, const MessageStopEvent&) = default;
};
struct PingEvent {
  static constexpr auto kRecord = rec::describe<PingEvent>("struct variant StreamEvent::Ping");
  friend bool operator==(const PingEvent&, const PingEvent&) = default;
};
struct ErrorEvent {
  StreamError error;
  static constexpr auto kRecord =
      rec::describe<ErrorEvent>("struct variant StreamEvent::Error", rec::field("error", &ErrorEvent::error));
  friend bool operator==(const ErrorEvent&, const ErrorEvent&) = default;
};

struct StreamEvent {
  std::variant<MessageStartEvent, ContentBlockStartEvent, ContentBlockDeltaEvent, ContentBlockStopEvent,
               MessageDeltaEvent, MessageStopEvent, PingEvent, ErrorEvent>
      value;
  static constexpr auto kTagged =
      rec::tagged("StreamEvent", "type",
                  std::array<std::string_view, 8>{"message_start", "content_block_start",
                                                  "content_block_delta", "content_block_stop",
                                                  "message_delta", "message_stop", "ping", "error"});
  friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

base::Result<StreamEvent> deserialize_stream_event(std::string_view data);
nlohmann::json serialize_stream_event(const StreamEvent& event);

}  // namespace libdrov::messages_client
