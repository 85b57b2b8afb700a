// The records of the chat-completions protocol: the request body the builder fills, and the
// chunk and response records read from a provider. Reading follows the record reader's texts:
// strict where callers act on the failure (`choices` required, `finish_reason` one of five
// names), lenient elsewhere (unknown keys skipped, optional members, token counts that are not
// non-negative integers read as absent). Plain values; pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/record/failure.h"
#include "base/record/field.h"
#include "llm/models/chat_chunk.h"
#include "llm/models/message.h"

namespace libdrov::llm::models::client {

namespace rec = base::record;

// A token count: a non-negative integer, or absent for null and anything else.
struct LenientCount {
  template <typename Src>
  static rec::Read<std::optional<std::uint64_t>> read(Src& src) {
    auto v = src.any();
    if (!v) return std::unexpected(std::move(v.error()));
    if (v->is_number_unsigned()) return v->template get<std::uint64_t>();
    if (v->is_number_integer() && v->template get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(v->template get<std::int64_t>());
    }
    return std::optional<std::uint64_t>{};
  }
};

// ---- Request -------------------------------------------------------------------------------

struct RequestFunctionCall {
  std::string name;
  std::string arguments;  // JSON text
  static constexpr auto kRecord = rec::describe<RequestFunctionCall>(
      "struct FunctionCall", rec::field("name", &RequestFunctionCall::name),
      rec::field("arguments", &RequestFunctionCall::arguments));
  friend bool operator==(const RequestFunctionCall&, const RequestFunctionCall&) = default;
};

struct RequestToolCall {
  std::string id;
  std::string type = "function";
  RequestFunctionCall function;
  static constexpr auto kRecord = rec::describe<RequestToolCall>(
      "struct ToolCall", rec::field("id", &RequestToolCall::id), rec::field("type", &RequestToolCall::type),
      rec::field("function", &RequestToolCall::function));
  friend bool operator==(const RequestToolCall&, const RequestToolCall&) = default;
};

// One message of a request: system and user carry role and content; assistant adds `tool_calls`
// when it has any; tool adds `tool_call_id`.
struct RequestMessage {
  OpenAiRole role = OpenAiRole::User;
  std::string content;
  std::optional<std::vector<RequestToolCall>> tool_calls;
  std::optional<std::string> tool_call_id;
  static constexpr auto kRecord = rec::describe<RequestMessage>(
      "struct RequestMessage", rec::field("role", &RequestMessage::role),
      rec::field("content", &RequestMessage::content), rec::field("tool_calls", &RequestMessage::tool_calls),
      rec::field("tool_call_id", &RequestMessage::tool_call_id));
  friend bool operator==(const RequestMessage&, const RequestMessage&) = default;
};

enum class ToolType { Function };
constexpr auto record_names(ToolType) { return std::array<std::string_view, 1>{"function"}; }

struct FunctionObject {
  std::string name;
  std::optional<std::string> description;
  std::optional<nlohmann::json> parameters;
  std::optional<bool> strict;
  static constexpr auto kRecord = rec::describe<FunctionObject>(
      "struct FunctionObject", rec::field("name", &FunctionObject::name),
      rec::field("description", &FunctionObject::description),
      rec::field("parameters", &FunctionObject::parameters), rec::field("strict", &FunctionObject::strict));
  friend bool operator==(const FunctionObject&, const FunctionObject&) = default;
};

struct ChatTool {
  ToolType type = ToolType::Function;
  FunctionObject function;
  static constexpr auto kRecord = rec::describe<ChatTool>(
      "struct ChatTool", rec::field("type", &ChatTool::type), rec::field("function", &ChatTool::function));
  friend bool operator==(const ChatTool&, const ChatTool&) = default;
};

struct StreamOptions {
  bool include_usage = true;
  static constexpr auto kRecord = rec::describe<StreamOptions>(
      "struct StreamOptions", rec::field("include_usage", &StreamOptions::include_usage));
  friend bool operator==(const StreamOptions&, const StreamOptions&) = default;
};

// The body of a request; members are written in this order, those without a value left out.
struct ChatCompletionsRequest {
  std::vector<RequestMessage> messages;
  std::string model;
  std::optional<float> frequency_penalty;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> presence_penalty;
  std::optional<bool> stream;
  std::optional<StreamOptions> stream_options;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::vector<ChatTool>> tools;
  std::optional<std::string> tool_choice;
  static constexpr auto kRecord = rec::describe<ChatCompletionsRequest>(
      "struct ChatCompletionsRequest", rec::field("messages", &ChatCompletionsRequest::messages),
      rec::field("model", &ChatCompletionsRequest::model),
      rec::field("frequency_penalty", &ChatCompletionsRequest::frequency_penalty),
      rec::field("max_tokens", &ChatCompletionsRequest::max_tokens),
      rec::field("presence_penalty", &ChatCompletionsRequest::presence_penalty),
      rec::field("stream", &ChatCompletionsRequest::stream),
      rec::field("stream_options", &ChatCompletionsRequest::stream_options),
      rec::field("temperature", &ChatCompletionsRequest::temperature),
      rec::field("top_p", &ChatCompletionsRequest::top_p),
      rec::field("tools", &ChatCompletionsRequest::tools),
      rec::field("tool_choice", &ChatCompletionsRequest::tool_choice));
  friend bool operator==(const ChatCompletionsRequest&, const ChatCompletionsRequest&) = default;
};

// The compact JSON body of a request, members in declared order.
std::string request_body(const ChatCompletionsRequest& request);

// ---- Chunks and responses ------------------------------------------------------------------

enum class FinishReason { Stop, Length, ToolCalls, ContentFilter, FunctionCall };
constexpr auto record_names(FinishReason) {
  return std::array<std::string_view, 5>{"stop", "length", "tool_calls", "content_filter", "function_call"};
}

struct FunctionCallDelta {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
  static constexpr auto kRecord = rec::describe<FunctionCallDelta>(
      "struct FunctionCallDelta", rec::field("name", &FunctionCallDelta::name).null_when_absent(),
      rec::field("arguments", &FunctionCallDelta::arguments).null_when_absent());
  friend bool operator==(const FunctionCallDelta&, const FunctionCallDelta&) = default;
};

struct ToolCallDelta {
  std::uint32_t index = 0;
  std::optional<std::string> id;
  std::optional<std::string> type;
  std::optional<FunctionCallDelta> function;
  static constexpr auto kRecord = rec::describe<ToolCallDelta>(
      "struct ToolCallDelta", rec::field("index", &ToolCallDelta::index).or_default(),
      rec::field("id", &ToolCallDelta::id).null_when_absent(),
      rec::field("type", &ToolCallDelta::type).null_when_absent(),
      rec::field("function", &ToolCallDelta::function).null_when_absent());
  friend bool operator==(const ToolCallDelta&, const ToolCallDelta&) = default;
};

struct ChunkDelta {
  std::optional<std::string> content;
  std::optional<FunctionCallDelta> function_call;
  std::optional<std::vector<ToolCallDelta>> tool_calls;
  std::optional<std::string> role;
  std::optional<std::string> refusal;
  static constexpr auto kRecord = rec::describe<ChunkDelta>(
      "struct ChunkDelta", rec::field("content", &ChunkDelta::content).null_when_absent(),
      rec::field("function_call", &ChunkDelta::function_call).null_when_absent(),
      rec::field("tool_calls", &ChunkDelta::tool_calls).null_when_absent(),
      rec::field("role", &ChunkDelta::role).null_when_absent(),
      rec::field("refusal", &ChunkDelta::refusal).null_when_absent());
  friend bool operator==(const ChunkDelta&, const ChunkDelta&) = default;
};

struct ChunkChoice {
  std::uint32_t index = 0;
  ChunkDelta delta;
  std::optional<FinishReason> finish_reason;
  std::optional<nlohmann::json> logprobs;
  static constexpr auto kRecord =
      rec::describe<ChunkChoice>("struct ChunkChoice", rec::field("index", &ChunkChoice::index).or_default(),
                                 rec::field("delta", &ChunkChoice::delta).or_default(),
                                 rec::field("finish_reason", &ChunkChoice::finish_reason).null_when_absent(),
                                 rec::field("logprobs", &ChunkChoice::logprobs).null_when_absent());
  friend bool operator==(const ChunkChoice&, const ChunkChoice&) = default;
};

struct PromptTokensDetails {
  std::optional<std::uint64_t> audio_tokens;
  std::optional<std::uint64_t> cached_tokens;
  static constexpr auto kRecord =
      rec::describe<PromptTokensDetails>("struct PromptTokensDetails",
                                         rec::field("audio_tokens", &PromptTokensDetails::audio_tokens)
                                             .read_with<LenientCount>()
                                             .null_when_absent(),
                                         rec::field("cached_tokens", &PromptTokensDetails::cached_tokens)
                                             .read_with<LenientCount>()
                                             .null_when_absent());
  friend bool operator==(const PromptTokensDetails&, const PromptTokensDetails&) = default;
};

struct CompletionTokensDetails {
  std::optional<std::uint64_t> accepted_prediction_tokens;
  std::optional<std::uint64_t> audio_tokens;
  std::optional<std::uint64_t> reasoning_tokens;
  std::optional<std::uint64_t> rejected_prediction_tokens;
  static constexpr auto kRecord = rec::describe<CompletionTokensDetails>(
      "struct CompletionTokensDetails",
      rec::field("accepted_prediction_tokens", &CompletionTokensDetails::accepted_prediction_tokens)
          .read_with<LenientCount>()
          .null_when_absent(),
      rec::field("audio_tokens", &CompletionTokensDetails::audio_tokens)
          .read_with<LenientCount>()
          .null_when_absent(),
      rec::field("reasoning_tokens", &CompletionTokensDetails::reasoning_tokens)
          .read_with<LenientCount>()
          .null_when_absent(),
      rec::field("rejected_prediction_tokens", &CompletionTokensDetails::rejected_prediction_tokens)
          .read_with<LenientCount>()
          .null_when_absent());
  friend bool operator==(const CompletionTokensDetails&, const CompletionTokensDetails&) = default;
};

// Counts the provider left out (or sent in an unusable form) are written as 0.
struct CompletionUsage {
  std::optional<std::uint64_t> prompt_tokens;
  std::optional<std::uint64_t> completion_tokens;
  std::optional<std::uint64_t> total_tokens;
  std::optional<PromptTokensDetails> prompt_tokens_details;
  std::optional<CompletionTokensDetails> completion_tokens_details;
  static constexpr auto kRecord = rec::describe<CompletionUsage>(
      "struct CompletionUsage",
      rec::field("prompt_tokens", &CompletionUsage::prompt_tokens).read_with<LenientCount>(),
      rec::field("completion_tokens", &CompletionUsage::completion_tokens).read_with<LenientCount>(),
      rec::field("total_tokens", &CompletionUsage::total_tokens).read_with<LenientCount>(),
      rec::field("prompt_tokens_details", &CompletionUsage::prompt_tokens_details).null_when_absent(),
      rec::field("completion_tokens_details", &CompletionUsage::completion_tokens_details)
          .null_when_absent());
  friend bool operator==(const CompletionUsage&, const CompletionUsage&) = default;
};

struct ChatCompletionChunk {
  std::optional<std::string> id;
  std::vector<ChunkChoice> choices;
  std::optional<std::uint64_t> created;
  std::optional<std::string> model;
  std::optional<std::string> service_tier;
  std::optional<std::string> system_fingerprint;
  std::optional<std::string> object;
  std::optional<CompletionUsage> usage;
  static constexpr auto kRecord = rec::describe<ChatCompletionChunk>(
      "struct ChatCompletionChunk", rec::field("id", &ChatCompletionChunk::id).null_when_absent(),
      rec::field("choices", &ChatCompletionChunk::choices),
      rec::field("created", &ChatCompletionChunk::created).read_with<LenientCount>().null_when_absent(),
      rec::field("model", &ChatCompletionChunk::model).null_when_absent(),
      rec::field("service_tier", &ChatCompletionChunk::service_tier).null_when_absent(),
      rec::field("system_fingerprint", &ChatCompletionChunk::system_fingerprint).null_when_absent(),
      rec::field("object", &ChatCompletionChunk::object).null_when_absent(),
      rec::field("usage", &ChatCompletionChunk::usage).null_when_absent());
  friend bool operator==(const ChatCompletionChunk&, const ChatCompletionChunk&) = default;
};

// Reads one chunk from the JSON text of a stream event; failures end in " at line L column C".
base::Result<ChatCompletionChunk> parse_chunk(std::string_view text);

// The chunk written out whole (every modelled member, null where it has no value) as a generic
// value, keys sorted; cannot fail.
nlohmann::json chunk_to_json(const ChatCompletionChunk& chunk);

// The five figures of a provider's usage; figures it left out count 0.
NormalizedUsage normalized_usage(const CompletionUsage& usage);

// The stream item of a chunk read from a provider. Every chunk carries usage: a chunk without
// one carries five zeros.
ChatChunk stream_item(ChatCompletionChunk chunk);

// ---- Non-streamed responses ----------------------------------------------------------------

struct ResponseToolCall {
  std::optional<std::string> id;
  std::optional<std::string> type;
  FunctionCallDelta function;
  static constexpr auto kRecord = rec::describe<ResponseToolCall>(
      "struct ResponseToolCall", rec::field("id", &ResponseToolCall::id).null_when_absent(),
      rec::field("type", &ResponseToolCall::type).null_when_absent(),
      rec::field("function", &ResponseToolCall::function).or_default());
  friend bool operator==(const ResponseToolCall&, const ResponseToolCall&) = default;
};

struct ResponseMessage {
  std::optional<std::string> role;
  std::optional<std::string> content;
  std::optional<std::string> refusal;
  std::optional<std::vector<ResponseToolCall>> tool_calls;
  std::optional<FunctionCallDelta> function_call;
  static constexpr auto kRecord = rec::describe<ResponseMessage>(
      "struct ResponseMessage", rec::field("role", &ResponseMessage::role).null_when_absent(),
      rec::field("content", &ResponseMessage::content).null_when_absent(),
      rec::field("refusal", &ResponseMessage::refusal).null_when_absent(),
      rec::field("tool_calls", &ResponseMessage::tool_calls).null_when_absent(),
      rec::field("function_call", &ResponseMessage::function_call).null_when_absent());
  friend bool operator==(const ResponseMessage&, const ResponseMessage&) = default;
};

struct ResponseChoice {
  std::uint32_t index = 0;
  ResponseMessage message;
  std::optional<FinishReason> finish_reason;
  std::optional<nlohmann::json> logprobs;
  static constexpr auto kRecord = rec::describe<ResponseChoice>(
      "struct ResponseChoice", rec::field("index", &ResponseChoice::index).or_default(),
      rec::field("message", &ResponseChoice::message).or_default(),
      rec::field("finish_reason", &ResponseChoice::finish_reason).null_when_absent(),
      rec::field("logprobs", &ResponseChoice::logprobs).null_when_absent());
  friend bool operator==(const ResponseChoice&, const ResponseChoice&) = default;
};

struct ChatCompletionResponse {
  std::optional<std::string> id;
  std::vector<ResponseChoice> choices;
  std::optional<std::uint64_t> created;
  std::optional<std::string> model;
  std::optional<std::string> service_tier;
  std::optional<std::string> system_fingerprint;
  std::optional<std::string> object;
  std::optional<CompletionUsage> usage;
  static constexpr auto kRecord = rec::describe<ChatCompletionResponse>(
      "struct ChatCompletionResponse", rec::field("id", &ChatCompletionResponse::id).null_when_absent(),
      rec::field("choices", &ChatCompletionResponse::choices),
      rec::field("created", &ChatCompletionResponse::created).read_with<LenientCount>().null_when_absent(),
      rec::field("model", &ChatCompletionResponse::model).null_when_absent(),
      rec::field("service_tier", &ChatCompletionResponse::service_tier).null_when_absent(),
      rec::field("system_fingerprint", &ChatCompletionResponse::system_fingerprint).null_when_absent(),
      rec::field("object", &ChatCompletionResponse::object).null_when_absent(),
      rec::field("usage", &ChatCompletionResponse::usage).null_when_absent());
  friend bool operator==(const ChatCompletionResponse&, const ChatCompletionResponse&) = default;
};

base::Result<ChatCompletionResponse> parse_response(std::string_view text);

// The response written out whole, keys sorted, with the five usage figures added to `usage`.
nlohmann::json response_to_json(const ChatCompletionResponse& response);

}  // namespace libdrov::llm::models::client
