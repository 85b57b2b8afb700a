#include "llm/models/client/embedded_tool_calls.h"

#include <algorithm>
#include <utility>

#include "base/json/read.h"
#include "base/json/write.h"
#include "base/unicode.h"

namespace libdrov::llm::models::client {

namespace unicode = base::unicode;

std::optional<EmbeddedToolCalls> parse_embedded_tool_calls(std::string_view text) {
  const std::size_t open = text.find(kEmbeddedOpenTag);
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view before = unicode::trim(text.substr(0, open));
  std::string_view rest = text.substr(open + kEmbeddedOpenTag.size());
  std::string_view after;
  if (const std::size_t close = rest.find(kEmbeddedCloseTag); close != std::string_view::npos) {
    after = unicode::trim(rest.substr(close + kEmbeddedCloseTag.size()));
    rest = rest.substr(0, close);
  }
  auto parsed = base::json::parse(unicode::trim(rest));
  if (!parsed || !parsed->is_array()) return std::nullopt;

  EmbeddedToolCalls out;
  if (before.empty()) {
    out.remaining_text = std::string(after);
  } else if (after.empty()) {
    out.remaining_text = std::string(before);
  } else {
    out.remaining_text = std::string(before) + "\n\n" + std::string(after);
  }
  out.values.reserve(parsed->size());
  for (auto& v : *parsed) out.values.push_back(std::move(v));
  return out;
}

EmbeddedToolCall read_embedded_tool_call(const nlohmann::json& value) {
  EmbeddedToolCall call{std::nullopt, "unknown", "{}"};
  if (!value.is_object()) return call;
  if (auto it = value.find("name"); it != value.end() && it->is_string()) call.name = it->get<std::string>();
  if (auto it = value.find("arguments"); it != value.end()) {
    call.arguments = it->is_string() ? it->get<std::string>() : base::json::write(*it);
  }
  if (auto it = value.find("id"); it != value.end() && it->is_string()) {
    const auto& id = it->get_ref<const std::string&>();
    // A blank id would leave the tool message that answers the call without a match.
    if (!unicode::trim(id).empty()) call.id = id;
  }
  return call;
}

std::vector<ResolvedToolCall> resolve_embedded_tool_calls(const std::vector<nlohmann::json>& values,
                                                          ToolCallIds& ids, std::size_t first_position) {
  std::vector<EmbeddedToolCall> calls;
  calls.reserve(values.size());
  for (const nlohmann::json& v : values) {
    calls.push_back(read_embedded_tool_call(v));
    if (calls.back().id) ids.reserve(*calls.back().id);
  }
  std::vector<ResolvedToolCall> out;
  out.reserve(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EmbeddedToolCall& c = calls[i];
    std::string id = c.id ? std::move(*c.id) : ids.unique(fallback_tool_call_id(c.name), first_position + i);
    out.push_back({std::move(id), std::move(c.name), std::move(c.arguments)});
  }
  return out;
}

void StreamedToolCalls::note(const ChatChunk& chunk) {
  for (const ChatChunkChoice& choice : chunk.choices) {
    if (!choice.delta.tool_calls) continue;
    for (const ChatChunkToolCall& call : *choice.delta.tool_calls) {
      max_index_ = std::max<std::uint64_t>(max_index_.value_or(0), call.index);
      if (call.id && ids_.size() < kMaxRememberedIds) ids_.insert(*call.id);
    }
  }
}

std::optional<ChatChunk> StreamedToolCalls::block_chunk(std::string_view text) const {
  auto block = parse_embedded_tool_calls(text);
  if (!block || block->values.empty()) return std::nullopt;
  ToolCallIds ids;
  for (const std::string& id : ids_) ids.reserve(id);
  const std::uint64_t first_index = next_index();
  auto calls = resolve_embedded_tool_calls(block->values, ids, first_index);
  std::vector<ChatChunkToolCall> fragments;
  fragments.reserve(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    fragments.push_back({first_index + i, std::move(calls[i].id), "function",
                         ChatChunkFunction{std::move(calls[i].name), std::move(calls[i].arguments)}});
  }
  ChatChunk chunk;
  chunk.choices.emplace_back().delta.tool_calls = std::move(fragments);
  return chunk;
}

}  // namespace libdrov::llm::models::client
