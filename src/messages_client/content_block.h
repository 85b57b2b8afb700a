// The eight content blocks of a Messages-protocol message, tagged by their member `type`, with the
// prompt-cache marker and the text items of a search result. Blocks are read from parsed JSON
// (failure texts of the record layer: "missing field `x`", "unknown variant `x`, expected ...")
// and written two ways: compact text in declared order with `type` first (request bodies), or a
// JSON value whose objects sort their members (events and responses handed on). Pure functions.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/record/field.h"
#include "messages_client/citation.h"
#include "messages_client/source.h"

namespace libdrov::messages_client {

// The one form of the prompt-cache marker.
enum class CacheControlType { Ephemeral };
constexpr auto record_names(CacheControlType) { return std::array<std::string_view, 1>{"ephemeral"}; }

struct CacheControl {
  CacheControlType type = CacheControlType::Ephemeral;
  static constexpr auto kRecord =
      rec::describe<CacheControl>("struct CacheControl", rec::field("type", &CacheControl::type));
  friend bool operator==(const CacheControl&, const CacheControl&) = default;
};

// An item of a search result's content; `type` is free text, kept as read.
struct TextBlock {
  std::string type;
  std::string text;
  static constexpr auto kRecord = rec::describe<TextBlock>(
      "struct TextBlock", rec::field("type", &TextBlock::type), rec::field("text", &TextBlock::text));
  friend bool operator==(const TextBlock&, const TextBlock&) = default;
};

struct TextContent {
  std::string text;
  std::optional<CacheControl> cache_control;
  std::optional<std::vector<Citation>> citations;
  static constexpr auto kRecord =
      rec::describe<TextContent>("struct variant ContentBlock::Text", rec::field("text", &TextContent::text),
                                 rec::field("cache_control", &TextContent::cache_control),
                                 rec::field("citations", &TextContent::citations));
  friend bool operator==(const TextContent&, const TextContent&) = default;
};

struct ImageContent {
  ImageSource source;
  std::optional<CacheControl> cache_control;
  static constexpr auto kRecord = rec::describe<ImageContent>(
      "struct variant ContentBlock::Image", rec::field("source", &ImageContent::source),
      rec::field("cache_control", &ImageContent::cache_control));
  friend bool operator==(const ImageContent&, const ImageContent&) = default;
};

struct DocumentContent {
  DocumentSource source;
  std::optional<std::string> title;
  std::optional<std::string> context;
  std::optional<CitationConfig> citations;
  std::optional<CacheControl> cache_control;
  static constexpr auto kRecord = rec::describe<DocumentContent>(
      "struct variant ContentBlock::Document", rec::field("source", &DocumentContent::source),
      rec::field("title", &DocumentContent::title), rec::field("context", &DocumentContent::context),
      rec::field("citations", &DocumentContent::citations),
      rec::field("cache_control", &DocumentContent::cache_control));
  friend bool operator==(const DocumentContent&, const DocumentContent&) = default;
};

struct ToolUseContent {
  std::string id;
  std::string name;
  nlohmann::json input;  // any value, null included; required
  std::optional<CacheControl> cache_control;
  static constexpr auto kRecord = rec::describe<ToolUseContent>(
      "struct variant ContentBlock::ToolUse", rec::field("id", &ToolUseContent::id),
      rec::field("name", &ToolUseContent::name), rec::field("input", &ToolUseContent::input),
      rec::field("cache_control", &ToolUseContent::cache_control));
  friend bool operator==(const ToolUseContent&, const ToolUseContent&) = default;
};

struct ToolResultContent {
  std::string tool_use_id;
  std::optional<std::string> content;
  std::optional<bool> is_error;  // false is written only when it was set
  static constexpr auto kRecord = rec::describe<ToolResultContent>(
      "struct variant ContentBlock::ToolResult", rec::field("tool_use_id", &ToolResultContent::tool_use_id),
      rec::field("content", &ToolResultContent::content),
      rec::field("is_error", &ToolResultContent::is_error));
  friend bool operator==(const ToolResultContent&, const ToolResultContent&) = default;
};

struct ThinkingContent {
  std::string thinking;
  std::optional<std::string> signature;
  static constexpr auto kRecord = rec::describe<ThinkingContent>(
      "struct variant ContentBlock::Thinking", rec::field("thinking", &ThinkingContent::thinking),
      rec::field("signature", &ThinkingContent::signature));
  friend bool operator==(const ThinkingContent&, const ThinkingContent&) = default;
};

struct RedactedThinkingContent {
  std::string data;  // opaque
  static constexpr auto kRecord = rec::describe<RedactedThinkingContent>(
      "struct variant ContentBlock::RedactedThinking", rec::field("data", &RedactedThinkingContent::data));
  friend bool operator==(const RedactedThinkingContent&, const RedactedThinkingContent&) = default;
};

struct SearchResultContent {
  std::string source;
  std::string title;
  std::vector<TextBlock> content;
  std::optional<CitationConfig> citations;
  std::optional<CacheControl> cache_control;
  static constexpr auto kRecord = rec::describe<SearchResultContent>(
      "struct variant ContentBlock::SearchResult", rec::field("source", &SearchResultContent::source),
      rec::field("title", &SearchResultContent::title), rec::field("content", &SearchResultContent::content),
      rec::field("citations", &SearchResultContent::citations),
      rec::field("cache_control", &SearchResultContent::cache_control));
  friend bool operator==(const SearchResultContent&, const SearchResultContent&) = default;
};

struct ContentBlock {
  std::variant<TextContent, ImageContent, DocumentContent, ToolUseContent, ToolResultContent, ThinkingContent,
               RedactedThinkingContent, SearchResultContent>
      value;
  static constexpr auto kTagged =
      rec::tagged("ContentBlock", "type",
                  std::array<std::string_view, 8>{"text", "image", "document", "tool_use", "tool_result",
                                                  "thinking", "redacted_thinking", "search_result"});
  friend bool operator==(const ContentBlock&, const ContentBlock&) = default;
};

// Reads one block from a parsed value (an object) or a list from an array; failures are the bare
// reading-rule texts, without a position.
base::Result<ContentBlock> read_content_block(const nlohmann::json& value);
base::Result<std::vector<ContentBlock>> read_content_blocks(const nlohmann::json& value);
base::Result<CacheControl> deserialize_cache_control(const nlohmann::json& value);

// Appends the block as one compact object: `type` first, then the members in declared order.
void serialize_content_block(const ContentBlock& block, std::string& out);
// The block as a JSON value (members in ascending name order when printed).
nlohmann::json content_block_to_value(const ContentBlock& block);

// Entry writers that add one member to an object being built as a value.
void messages_content_entry(nlohmann::json& object, const std::vector<ContentBlock>& blocks);
void messages_cache_control_entry(nlohmann::json& object);
// Appends `,"cache_control":{"type":"ephemeral"}` to an object being written as text, without
// the comma when the object has no member yet (`has_member` false); sets `has_member`.
void serialize_cache_control_field(std::string& out, bool& has_member);

}  // namespace libdrov::messages_client
