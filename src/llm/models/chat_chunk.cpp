#include "llm/models/chat_chunk.h"

#include "base/json/members.h"

namespace libdrov::llm::models {

namespace {

using base::json::member;
using base::json::non_negative_integer;

std::uint64_t count_at(const nlohmann::json& usage, const nlohmann::json::json_pointer& pointer) {
  if (!usage.is_object() || !usage.contains(pointer)) return 0;
  return non_negative_integer(usage.at(pointer)).value_or(0);
}

// What a usage without figures (null) becomes; copied whole, which compares no keys.
const nlohmann::json& zero_usage() {
  static const nlohmann::json usage = {{"cache_creation_input_tokens", std::uint64_t{0}},
                                       {"input_cached_tokens", std::uint64_t{0}},
                                       {"input_tokens", std::uint64_t{0}},
                                       {"output_thinking_tokens", std::uint64_t{0}},
                                       {"output_tokens", std::uint64_t{0}}};
  return usage;
}

using nlohmann::json;

json optional_value(const std::optional<std::string>& value) { return value ? json(*value) : json(); }

json function_json(const std::optional<ChatChunkFunction>& function) {
  if (!function) return nullptr;
  return {{"arguments", optional_value(function->arguments)}, {"name", optional_value(function->name)}};
}

json delta_json(const ChatChunkDelta& delta) {
  json out = {{"content", optional_value(delta.content)},
              {"function_call", function_json(delta.function_call)},
              {"refusal", optional_value(delta.refusal)},
              {"role", optional_value(delta.role)},
              {"tool_calls", nullptr}};
  if (delta.reasoning_content) out["reasoning_content"] = *delta.reasoning_content;
  if (delta.tool_calls) {
    json& calls = out["tool_calls"] = json::array();
    for (const ChatChunkToolCall& call : *delta.tool_calls) {
      calls.push_back({{"function", function_json(call.function)},
                       {"id", optional_value(call.id)},
                       {"index", call.index},
                       {"type", optional_value(call.type)}});
    }
  }
  return out;
}

json usage_json(const NormalizedUsage& usage) {
  return {{"cache_creation_input_tokens", usage.cache_creation_input_tokens},
          {"input_cached_tokens", usage.input_cached_tokens},
          {"input_tokens", usage.input_tokens},
          {"output_thinking_tokens", usage.output_thinking_tokens},
          {"output_tokens", usage.output_tokens}};
}

// The chunk's records own their texts.
std::optional<std::string> owned_string(const json& object, std::string_view key) {
  return base::json::string_member(object, key).transform([](std::string_view s) { return std::string(s); });
}

// The first of `paths` (one or two member names each) present in `usage` decides the figure: a
// present member that is not a non-negative integer still ends the search and counts as 0.
std::uint32_t first_figure(const json& usage,
                           std::initializer_list<std::pair<const char*, const char*>> paths) {
  for (const auto& [outer, inner] : paths) {
    const json* found = member(usage, outer);
    if (found != nullptr && inner != nullptr) found = member(*found, inner);
    if (found == nullptr) continue;
    if (auto v = non_negative_integer(*found)) return static_cast<std::uint32_t>(*v);
    return 0;
  }
  return 0;
}

std::optional<ChatChunkFunction> function_from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  return ChatChunkFunction{owned_string(value, "name"), owned_string(value, "arguments")};
}

ChatChunkDelta delta_from_json(const json& value) {
  ChatChunkDelta delta;
  if (!value.is_object()) return delta;
  delta.role = owned_string(value, "role");
  delta.content = owned_string(value, "content");
  delta.reasoning_content = owned_string(value, "reasoning_content");
  delta.refusal = owned_string(value, "refusal");
  if (const json* function = member(value, "function_call"))
    delta.function_call = function_from_json(*function);
  if (const json* calls = member(value, "tool_calls"); calls != nullptr && calls->is_array()) {
    auto& out = delta.tool_calls.emplace();
    for (const json& call : *calls) {
      if (!call.is_object()) continue;
      ChatChunkToolCall c;
      if (const json* index = member(call, "index")) c.index = non_negative_integer(*index).value_or(0);
      c.id = owned_string(call, "id");
      c.type = owned_string(call, "type");
      if (const json* function = member(call, "function")) c.function = function_from_json(*function);
      out.push_back(std::move(c));
    }
  }
  return delta;
}

}  // namespace

json to_json(const ChatChunk& chunk) {
  json choices = json::array();
  for (const ChatChunkChoice& choice : chunk.choices) {
    choices.push_back({{"delta", delta_json(choice.delta)},
                       {"finish_reason", optional_value(choice.finish_reason)},
                       {"index", choice.index},
                       {"logprobs", choice.logprobs.value_or(nullptr)}});
  }
  json out = {{"choices", std::move(choices)},
              {"created", chunk.created ? json(*chunk.created) : json()},
              {"id", optional_value(chunk.id)},
              {"model", optional_value(chunk.model)},
              {"object", optional_value(chunk.object)},
              {"service_tier", optional_value(chunk.service_tier)},
              {"system_fingerprint", optional_value(chunk.system_fingerprint)}};
  // A null usage would read as five zeros.
  if (chunk.usage) out["usage"] = usage_json(*chunk.usage);
  return out;
}

NormalizedUsage read_chunk_usage(const json& usage) {
  NormalizedUsage u;
  if (!usage.is_object()) return u;
  u.input_tokens = first_figure(usage, {{"input_tokens", nullptr}, {"prompt_tokens", nullptr}});
  u.output_tokens = first_figure(usage, {{"output_tokens", nullptr}, {"completion_tokens", nullptr}});
  u.input_cached_tokens =
      first_figure(usage, {{"input_cached_tokens", nullptr}, {"prompt_tokens_details", "cached_tokens"}});
  u.output_thinking_tokens = first_figure(usage, {{"output_thinking_tokens", nullptr},
                                                  {"reasoning_tokens", nullptr},
                                                  {"completion_tokens_details", "reasoning_tokens"}});
  u.cache_creation_input_tokens = first_figure(usage, {{"cache_creation_input_tokens", nullptr}});
  return u;
}

ChatChunk chunk_from_json(const json& value) {
  ChatChunk chunk;
  if (!value.is_object()) return chunk;
  chunk.id = owned_string(value, "id");
  chunk.object = owned_string(value, "object");
  if (const json* created = member(value, "created")) chunk.created = non_negative_integer(*created);
  chunk.model = owned_string(value, "model");
  chunk.service_tier = owned_string(value, "service_tier");
  chunk.system_fingerprint = owned_string(value, "system_fingerprint");
  if (const json* usage = member(value, "usage")) chunk.usage = read_chunk_usage(*usage);
  if (const json* choices = member(value, "choices"); choices != nullptr && choices->is_array()) {
    for (const json& choice : *choices) {
      if (!choice.is_object()) continue;
      ChatChunkChoice c;
      if (const json* index = member(choice, "index"))
        c.index = static_cast<std::uint32_t>(non_negative_integer(*index).value_or(0));
      if (const json* delta = member(choice, "delta")) c.delta = delta_from_json(*delta);
      c.finish_reason = owned_string(choice, "finish_reason");
      if (const json* logprobs = member(choice, "logprobs"); logprobs != nullptr && !logprobs->is_null())
        c.logprobs = *logprobs;
      chunk.choices.push_back(std::move(c));
    }
  }
  return chunk;
}

NormalizedUsage usage_from_chat_completions(const nlohmann::json& usage) {
  static const nlohmann::json::json_pointer kPrompt("/prompt_tokens");
  static const nlohmann::json::json_pointer kCached("/prompt_tokens_details/cached_tokens");
  static const nlohmann::json::json_pointer kCompletion("/completion_tokens");
  static const nlohmann::json::json_pointer kReasoning("/completion_tokens_details/reasoning_tokens");
  return NormalizedUsage{count_at(usage, kPrompt), count_at(usage, kCached), count_at(usage, kCompletion),
                         count_at(usage, kReasoning), 0};
}

void apply_chat_completions_usage(nlohmann::json& chunk) {
  if (!chunk.is_object()) return;
  auto it = chunk.find("usage");
  if (it == chunk.end()) return;
  nlohmann::json& usage = *it;
  if (usage.is_null()) {
    usage = zero_usage();
    return;
  }
  if (!usage.is_object()) return;
  const NormalizedUsage figures = usage_from_chat_completions(usage);
  usage["input_tokens"] = figures.input_tokens;
  usage["input_cached_tokens"] = figures.input_cached_tokens;
  usage["output_tokens"] = figures.output_tokens;
  usage["output_thinking_tokens"] = figures.output_thinking_tokens;
  usage["cache_creation_input_tokens"] = figures.cache_creation_input_tokens;
}

std::optional<base::Result<const ChatChunk*>> ChatChunkStream::next_in_place(ChatChunk& spare,
                                                                             const std::stop_token& stop) {
  auto item = next(stop);
  if (!item) return std::nullopt;
  if (!*item) return base::Result<const ChatChunk*>(std::unexpected(std::move(item->error())));
  spare = std::move(**item);
  return base::Result<const ChatChunk*>(&spare);
}

}  // namespace libdrov::llm::models
