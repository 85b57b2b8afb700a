#include "llm/models/client/openai_wire.h"

#include "base/json/write.h"
#include "base/record/read.h"
#include "base/record/writer.h"
#include "llm/models/chat_chunk.h"

namespace libdrov::llm::models::client {

namespace {

// A usage without figures still reads as one with zeros, as the provider's typed form has them.
void zero_missing_counts(nlohmann::json& object) {
  auto& usage = object["usage"];
  if (!usage.is_object()) return;
  for (const char* key : {"prompt_tokens", "completion_tokens", "total_tokens"}) {
    if (!usage.contains(key) || usage[key].is_null()) usage[key] = 0;
  }
}

}  // namespace

std::string request_body(const ChatCompletionsRequest& request) { return rec::write_text(request); }

base::Result<ChatCompletionChunk> parse_chunk(std::string_view text) {
  return rec::read_json<ChatCompletionChunk>(text);
}

nlohmann::json chunk_to_json(const ChatCompletionChunk& chunk) {
  nlohmann::json out = rec::write_sorted(chunk);
  zero_missing_counts(out);
  return out;
}

NormalizedUsage normalized_usage(const CompletionUsage& usage) {
  NormalizedUsage out;
  out.input_tokens = usage.prompt_tokens.value_or(0);
  out.output_tokens = usage.completion_tokens.value_or(0);
  if (usage.prompt_tokens_details)
    out.input_cached_tokens = usage.prompt_tokens_details->cached_tokens.value_or(0);
  if (usage.completion_tokens_details)
    out.output_thinking_tokens = usage.completion_tokens_details->reasoning_tokens.value_or(0);
  return out;
}

namespace {

std::optional<ChatChunkFunction> stream_function(std::optional<FunctionCallDelta>& function) {
  if (!function) return std::nullopt;
  return ChatChunkFunction{std::move(function->name), std::move(function->arguments)};
}

std::string finish_reason_name(FinishReason reason) {
  return std::string(record_names(reason)[static_cast<std::size_t>(reason)]);
}

}  // namespace

ChatChunk stream_item(ChatCompletionChunk chunk) {
  ChatChunk out;
  out.id = std::move(chunk.id);
  out.object = std::move(chunk.object);
  out.created = chunk.created;
  out.model = std::move(chunk.model);
  out.service_tier = std::move(chunk.service_tier);
  out.system_fingerprint = std::move(chunk.system_fingerprint);
  out.usage = chunk.usage ? normalized_usage(*chunk.usage) : NormalizedUsage{};
  out.choices.reserve(chunk.choices.size());
  for (ChunkChoice& choice : chunk.choices) {
    ChatChunkChoice& c = out.choices.emplace_back();
    c.index = choice.index;
    if (choice.finish_reason) c.finish_reason = finish_reason_name(*choice.finish_reason);
    if (choice.logprobs && !choice.logprobs->is_null()) c.logprobs = std::move(choice.logprobs);
    ChunkDelta& delta = choice.delta;
    c.delta.role = std::move(delta.role);
    c.delta.content = std::move(delta.content);
    c.delta.refusal = std::move(delta.refusal);
    c.delta.function_call = stream_function(delta.function_call);
    if (delta.tool_calls) {
      auto& calls = c.delta.tool_calls.emplace();
      calls.reserve(delta.tool_calls->size());
      for (ToolCallDelta& call : *delta.tool_calls) {
        calls.push_back(
            {call.index, std::move(call.id), std::move(call.type), stream_function(call.function)});
      }
    }
  }
  return out;
}

base::Result<ChatCompletionResponse> parse_response(std::string_view text) {
  return rec::read_json<ChatCompletionResponse>(text);
}

nlohmann::json response_to_json(const ChatCompletionResponse& response) {
  nlohmann::json out = rec::write_sorted(response);
  zero_missing_counts(out);
  apply_chat_completions_usage(out);
  return out;
}

}  // namespace libdrov::llm::models::client
