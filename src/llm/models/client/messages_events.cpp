/*
 * Turns the events of one Messages stream into normalised chunks, one event per call, with the
 * state carried in MessagesStreamState. A tool_use block start registers the call under its block
 * index, and later argument deltas look it up there, so events must be fed in stream order.
 * Streamed text is passed on at once and also gathered, so that the message stop can search it for
 * an embedded tool-call block. The state also records whether a finish reason went out, so that
 * the stop adds one only when it is still missing. Unknown events give no chunks; error events and
 * a full context window give a failure.
 */
#include "llm/models/client/messages_events.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "base/json/members.h"
#include "base/unicode.h"
#include "llm/models/client/embedded_tool_calls.h"

namespace libdrov::llm::models::client {
namespace {

using nlohmann::json;

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kContextWindowFull =
    "Anthropic stream error: the model's context window is full (model_context_window_exceeded)";

using base::json::member;
using base::json::string_value;

// The integer at a member: a JSON integer in the unsigned 64-bit range, else 0.
std::uint64_t integer_at(const json* value) {
  return value != nullptr ? base::json::non_negative_integer(*value).value_or(0) : 0;
}

ChatChunk one_delta(ChatChunkDelta delta, std::optional<std::string> finish_reason = std::nullopt) {
  ChatChunk chunk;
  ChatChunkChoice& choice = chunk.choices.emplace_back();
  choice.delta = std::move(delta);
  choice.finish_reason = std::move(finish_reason);
  return chunk;
}

ChatChunk content_chunk(std::string text) {
  ChatChunkDelta delta;
  delta.content = std::move(text);
  return one_delta(std::move(delta));
}

// The content is set to an empty string rather than left absent, so the delta that carries the
// reason still has a content member.
ChatChunk finish_chunk(std::string reason) {
  ChatChunkDelta delta;
  delta.content = "";
  return one_delta(std::move(delta), std::move(reason));
}

ChatChunkToolCall tool_call(std::uint64_t index, std::string id, std::string name, std::string arguments) {
  return {index, std::move(id), "function", ChatChunkFunction{std::move(name), std::move(arguments)}};
}

ChatChunk tool_calls_chunk(std::vector<ChatChunkToolCall> calls) {
  ChatChunkDelta delta;
  delta.tool_calls = std::move(calls);
  return one_delta(std::move(delta));
}

// Moves the chunk into the vector; a braced initialiser list would copy it.
std::vector<ChatChunk> only(ChatChunk chunk) {
  std::vector<ChatChunk> out;
  out.push_back(std::move(chunk));
  return out;
}

// Leaves the choices empty, so the chunk carries figures and no delta.
ChatChunk usage_chunk(NormalizedUsage usage) {
  ChatChunk chunk;
  chunk.usage = usage;
  return chunk;
}

// Only the first kMaxAccumulatedTextBytes are kept, so the block read sees a whole prefix.
void add_text(MessagesStreamState& state, std::string_view text) {
  // The min keeps the unsigned subtraction from wrapping should the text ever exceed the limit.
  // With 10 bytes of room, a piece of 25 adds its first 10; with none, nothing is added, though
  // the caller still emits the whole piece.
  const std::size_t room =
      kMaxAccumulatedTextBytes - std::min(state.accumulated_text.size(), kMaxAccumulatedTextBytes);
  state.accumulated_text.append(text.substr(0, std::min(room, text.size())));
}

std::vector<ChatChunk> message_start(const json& event) {
  const json* usage = member(event, "message");
  usage = usage != nullptr ? member(*usage, "usage") : nullptr;
  if (usage == nullptr) return {};
  const std::uint64_t input = integer_at(member(*usage, "input_tokens"));
  const std::uint64_t cache_read = integer_at(member(*usage, "cache_read_input_tokens"));
  // The guard compares before adding, so a sum too large for 64 bits stays at the maximum. Input
  // 100 with 40 read from the cache is reported as 140, of which 40 cached.
  return only(usage_chunk({input > kMaxCount - cache_read ? kMaxCount : input + cache_read, cache_read,
                           integer_at(member(*usage, "output_tokens")), 0,
                           integer_at(member(*usage, "cache_creation_input_tokens"))}));
}

std::vector<ChatChunk> block_start(MessagesStreamState& state, const json& event) {
  const std::uint64_t block_index = integer_at(member(event, "index"));
  const json* block = member(event, "content_block");
  const std::string* type = block != nullptr ? string_value(member(*block, "type")) : nullptr;
  if (type == nullptr) return {};
  if (*type == "tool_use") {
    const std::string* name_value = string_value(member(*block, "name"));
    std::string name = name_value != nullptr ? *name_value : "unknown";
    // Calls are numbered by their own count, not by block index: a text block 0 followed by
    // tool_use blocks 1 and 2 gives ordinals 0 and 1. The block index serves just to find the call
    // again.
    const std::uint64_t ordinal = state.tool_call_count++;
    const std::string* id_value = string_value(member(*block, "id"));
    std::string id;
    if (id_value != nullptr && !base::unicode::trim(*id_value).empty()) {
      // Trimming is only a test for a blank id; the id is kept exactly as sent, since the
      // answering tool message must match it. Reserving it lets ids made up later avoid it.
      id = *id_value;
      state.ids.reserve(id);
    } else {
      // A call without an id would leave the tool message that answers it unmatched.
      id = state.ids.unique(fallback_tool_call_id(name), ordinal);
    }
    // Copies id and name into the state before the next line moves them out; swapping the two
    // lines would store moved-from strings.
    state.tool_uses[block_index] = StreamedToolUse{id, ordinal, name};
    return only(tool_calls_chunk({tool_call(ordinal, std::move(id), std::move(name), "")}));
  }
  if (*type == "text") {
    const std::string* text = string_value(member(*block, "text"));
    if (text == nullptr || text->empty()) return {};
    add_text(state, *text);
    return only(content_chunk(*text));
  }
  return {};
}

std::vector<ChatChunk> block_delta(MessagesStreamState& state, const json& event) {
  const json* delta = member(event, "delta");
  const std::string* type = delta != nullptr ? string_value(member(*delta, "type")) : nullptr;
  if (type == nullptr) return {};
  if (*type == "text_delta") {
    const std::string* text = string_value(member(*delta, "text"));
    if (text == nullptr || text->empty()) return {};
    add_text(state, *text);
    return only(content_chunk(*text));
  }
  if (*type == "input_json_delta") {
    const std::string* fragment = string_value(member(*delta, "partial_json"));
    if (fragment == nullptr) return {};
    // A fragment for a block that did not start as a tool_use has no call to belong to and is
    // dropped. A missing index reads as 0.
    auto it = state.tool_uses.find(integer_at(member(event, "index")));
    if (it == state.tool_uses.end()) return {};
    const StreamedToolUse& use = it->second;
    // The fragment is passed on unparsed, under the ordinal, id and name of its call: the pieces
    // {"a" and :1} go out as two chunks with the same index, for the receiver to join.
    return only(tool_calls_chunk({tool_call(use.ordinal, use.id, use.name, *fragment)}));
  }
  return {};
}

// Gives up to two chunks, usage before finish, and either may be absent. The stop reason is passed
// on as the server wrote it, without mapping.
std::vector<ChatChunk> message_delta(MessagesStreamState& state, const json& event) {
  std::vector<ChatChunk> out;
  if (const json* usage = member(event, "usage")) {
    // Only the output figure is known here; the others count 0, as a usage without them reads.
    NormalizedUsage figures;
    figures.output_tokens = integer_at(member(*usage, "output_tokens"));
    out.push_back(usage_chunk(figures));
  }
  const json* delta = member(event, "delta");
  if (const std::string* reason = delta != nullptr ? string_value(member(*delta, "stop_reason")) : nullptr) {
    out.push_back(finish_chunk(*reason));
    // Keeps message_stop from adding a second finish with "stop".
    state.finish_sent = true;
  }
  return out;
}

// The Messages reading of an embedded call's arguments: only a JSON string is taken.
std::string embedded_arguments(const json& value) {
  const std::string* arguments = string_value(member(value, "arguments"));
  return arguments != nullptr ? *arguments : "{}";
}

std::vector<ChatChunk> message_stop(MessagesStreamState& state) {
  std::vector<ChatChunk> out;
  // The text is searched at most once per state, so a repeated message_stop cannot emit the same
  // embedded calls again.
  auto block = state.embedded_read ? std::nullopt : parse_embedded_tool_calls(state.accumulated_text);
  state.embedded_read = true;
  if (block && !block->values.empty()) {
    // Numbered after the structured calls of the message, so that no fragments merge with theirs.
    const std::uint64_t first = state.tool_call_count;
    // After two structured calls `first` is 2, so embedded calls are numbered 2, 3 and so on.
    // Passing the shared id set lets their ids be checked against those already in use.
    std::vector<ResolvedToolCall> calls = resolve_embedded_tool_calls(block->values, state.ids, first);
    std::vector<ChatChunkToolCall> fragments;
    fragments.reserve(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // Takes id and name from the resolved call but arguments from the raw value at the same
      // position, so the two lists must stay in step.
      fragments.push_back(tool_call(first + i, std::move(calls[i].id), std::move(calls[i].name),
                                    embedded_arguments(block->values[i])));
    }
    state.tool_call_count += calls.size();
    out.push_back(tool_calls_chunk(std::move(fragments)));
  }
  // Comes after the embedded calls, so that they precede the finish. If a message_delta already
  // gave a reason, that one stands even when embedded calls were found.
  if (!state.finish_sent) {
    out.push_back(finish_chunk("stop"));
    state.finish_sent = true;
  }
  return out;
}

// The stop reason of an answer cut because the model's context window filled up. Reported as a
// failure that names it, so that the session compacts the history and asks again instead of
// taking the cut answer for a whole one.
bool context_window_full(const json& event) {
  const json* delta = member(event, "delta");
  const std::string* reason = delta != nullptr ? string_value(member(*delta, "stop_reason")) : nullptr;
  return reason != nullptr && *reason == "model_context_window_exceeded";
}

// Tries the error's `message`, then an `error` that is itself a string, then a fixed text, so the
// failure has some wording whatever the event's shape.
std::string error_message(const json& event) {
  const json* error = member(event, "error");
  if (error != nullptr) {
    if (const std::string* message = string_value(member(*error, "message"))) return *message;
    if (error->is_string()) return error->get<std::string>();
  }
  return "Unknown Anthropic error";
}

}  // namespace

base::Result<std::vector<ChatChunk>> handle_stream_event(MessagesStreamState& state, const json& event) {
  const std::string* type = string_value(member(event, "type"));
  if (type == nullptr) return std::vector<ChatChunk>{};
  if (*type == "message_start") return message_start(event);
  if (*type == "content_block_start") return block_start(state, event);
  if (*type == "content_block_delta") return block_delta(state, event);
  if (*type == "message_delta") {
    // Checked before message_delta runs, so the event's usage and finish reason are not emitted
    // and finish_sent stays as it was.
    if (context_window_full(event)) return base::fail(std::string(kContextWindowFull));
    return message_delta(state, event);
  }
  if (*type == "message_stop") return message_stop(state);
  if (*type == "error") return base::fail("Anthropic stream error: " + error_message(event));
  return std::vector<ChatChunk>{};
}

}  // namespace libdrov::llm::models::client
