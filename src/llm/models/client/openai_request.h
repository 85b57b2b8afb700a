// The chat-completions request builder shared by every provider module of that protocol: fits
// the stored history to the protocol (system prompt, stored tool results rendered as text, older
// textual tool-result forms, embedded tool-call blocks, long tool output cut) and fills the
// request body. A small options record carries each provider's differences. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "catalogue/sampling.h"
#include "llm/models/client/openai_wire.h"
#include "llm/models/message.h"

namespace libdrov::llm::models::client {

// What the builder reads of a provider's client record.
struct ChatCompletionsSettings {
  std::string model;
  std::optional<std::string> system_prompt;  // an empty text counts as present
  catalogue::SamplingSettings sampling = catalogue::kPlainSampling;
  std::uint64_t output_max_tokens = 65536;
};

struct ChatRequestOptions {
  // Consecutive messages of one role become one (openrouter, openai_compatible, deepseek).
  bool merge_same_role = false;
  // An assistant message with empty content is sent with " " (deepseek).
  bool blank_assistant_content = false;
  // Reasoning models take tool calls as text lines, not as `tool_calls` (deepseek reasoners).
  bool tool_calls_as_text = false;
  // A "ToolResult:\n" form without a call id stays a user message, and tool messages that no
  // preceding assistant call announced are dropped (alibaba_cloud_coding_plan).
  bool drop_orphan_tool_messages = false;
  // An embedded tool-call block in a stored assistant message without calls becomes calls.
  bool convert_embedded_blocks = true;
};

// The options of a chat-completions provider module by its provider id; `is_reasoner` matters
// for deepseek only. An id of another protocol gets the plain options.
ChatRequestOptions chat_request_options(std::string_view provider_id, bool is_reasoner = false);

// The request for one model call, or a failure when a tool definition does not read as a
// function tool ("Failed to convert tool definition to the chat-completions tool form", with the
// reading failure as cause). Content that is not JSON never fails: it selects a text fallback.
base::Result<ChatCompletionsRequest> build_chat_request(const ChatCompletionsSettings& settings,
                                                        std::vector<OpenAiMessage> history,
                                                        std::optional<std::vector<nlohmann::json>> tools,
                                                        bool stream, const ChatRequestOptions& options = {});

// A stored `ToolResult` as a readable line or three, e.g. "core_bash ls ok (stdout=2B stderr=0B)
// \n\nstdout:\na\n"; any value that is not an object reads as a result without members.
std::string render_tool_result_text(const nlohmann::json& result);

}  // namespace libdrov::llm::models::client
