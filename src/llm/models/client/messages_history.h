// The stored history recast for the Messages protocol: system messages folded into one system
// text, and alternating user and assistant entries (the first a user one) whose content is a list
// of text, tool_use and tool_result blocks. Requests the protocol would refuse are not made: a
// blank text becomes "(empty)", tool results lead their user entry, and a tool result written as
// text is sent as one only when it answers a call of the assistant entry before. Pure, never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/models/message.h"

namespace libdrov::llm::models::client {

inline constexpr std::string_view kToolResultJsonPrefix = "ToolResultJSON:";
inline constexpr std::string_view kToolResultTextPrefix = "ToolResult:\n";
// The longest rendered tool result, in bytes, before "…(truncated)".
inline constexpr std::size_t kToolResultTextLimit = 32000;

struct MessagesHistory {
  std::optional<std::string> system;
  // Each {"role": "user" | "assistant", "content": [block, ...]}.
  std::vector<nlohmann::json> entries;
  friend bool operator==(const MessagesHistory&, const MessagesHistory&) = default;
};

MessagesHistory convert_history_messages(std::optional<std::string> system,
                                         std::vector<OpenAiMessage> messages);

// A stored ToolResult as the model reads it: "{tool} [{key path}] ok|fail (stdout=..B stderr=..B)",
// the trimmed summary, then stdout, else stderr, else the whole value as compact JSON; cut at
// kToolResultTextLimit bytes on a character boundary. A value that is not an object renders too.
std::string tool_result_block(const nlohmann::json& value);

// A tool result written as text at the very start of `text`: "ToolResultJSON:{...}" with a string
// `tool_use_id` (the value is its `result`, {} without one), or "ToolResult:\n" and any JSON value
// (the id from `tool_call_id`, else `id`, else "unknown"). None when neither form reads.
std::optional<std::pair<std::string, nlohmann::json>> tool_message_block(std::string_view text);

}  // namespace libdrov::llm::models::client
