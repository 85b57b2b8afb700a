// The embedded tool-call block: tool calls a model wrote as text, "<agent_tool_calls_json>", a
// JSON array, "</agent_tool_calls_json>". Finding and reading it never fails: an unusable block
// is reported as none. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/models/chat_chunk.h"
#include "llm/models/message.h"

namespace libdrov::llm::models::client {

inline constexpr std::string_view kEmbeddedOpenTag = "<agent_tool_calls_json>";
inline constexpr std::string_view kEmbeddedCloseTag = "</agent_tool_calls_json>";

struct EmbeddedToolCalls {
  // The trimmed texts before and after the block, joined by "\n\n" when both are non-empty.
  std::string remaining_text;
  // The elements of the block's array, in order; may be empty.
  std::vector<nlohmann::json> values;

  friend bool operator==(const EmbeddedToolCalls&, const EmbeddedToolCalls&) = default;
};

// The first block of `text`; none when there is no opening tag or the content between the tags
// (or up to the end, when the closing tag is missing) is not one JSON array.
std::optional<EmbeddedToolCalls> parse_embedded_tool_calls(std::string_view text);

struct EmbeddedToolCall {
  // The element's `id` when it is a string that is not blank; otherwise the caller derives one.
  std::optional<std::string> id;
  std::string name;       // `name` when a string, else "unknown"
  std::string arguments;  // `arguments` when a string, its compact JSON when another value, else "{}"

  friend bool operator==(const EmbeddedToolCall&, const EmbeddedToolCall&) = default;
};

EmbeddedToolCall read_embedded_tool_call(const nlohmann::json& value);

struct ResolvedToolCall {
  std::string id;
  std::string name;
  std::string arguments;

  friend bool operator==(const ResolvedToolCall&, const ResolvedToolCall&) = default;
};

// Every element read as a call. Ids the block gives stand (and are added to `ids`); a missing one
// becomes "call_{name}", or "call_{name}_{position}" when that is taken in `ids` already, the
// position counting from `first_position`.
std::vector<ResolvedToolCall> resolve_embedded_tool_calls(const std::vector<nlohmann::json>& values,
                                                          ToolCallIds& ids, std::size_t first_position = 0);

// The tool calls a stream has handed out, so that the calls of a block found at its end come
// after them: numbered from the next index, with ids apart from theirs.
class StreamedToolCalls {
 public:
  void note(const ChatChunk& chunk);
  // The index a call after every noted one takes: one past the highest, or 0.
  std::uint64_t next_index() const { return max_index_ ? *max_index_ + 1 : 0; }

  // The chunk of the block in `text` (none without a usable block or with an empty one): one
  // choice whose delta holds a fragment per block element, numbered from next_index().
  std::optional<ChatChunk> block_chunk(std::string_view text) const;

 private:
  // More remembered ids than this is hostile; later ones are not kept apart.
  static constexpr std::size_t kMaxRememberedIds = 4096;

  std::optional<std::uint64_t> max_index_;
  std::unordered_set<std::string> ids_;
};

}  // namespace libdrov::llm::models::client
